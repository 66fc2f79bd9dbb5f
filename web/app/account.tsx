import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/account")({ component: () => <Placeholder title="Account" /> });
