import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/client/$id")({ component: () => <Placeholder title="Client" /> });
