import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/contact-edit")({ component: () => <Placeholder title="Edit contact" /> });
