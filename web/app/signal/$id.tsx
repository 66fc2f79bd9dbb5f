import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/signal/$id")({ component: () => <Placeholder title="Signal" /> });
