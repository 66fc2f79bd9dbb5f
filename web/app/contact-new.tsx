import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/contact-new")({ component: () => <Placeholder title="New contact" /> });
