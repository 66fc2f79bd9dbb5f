import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/lead/$id")({ component: () => <Placeholder title="Lead" /> });
