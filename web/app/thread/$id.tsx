import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/thread/$id")({ component: () => <Placeholder title="Thread" /> });
