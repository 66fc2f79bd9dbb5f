import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/clients")({ component: () => <Placeholder title="Clients" /> });
