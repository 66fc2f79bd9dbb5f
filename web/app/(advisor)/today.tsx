import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/(advisor)/today")({ component: () => <Placeholder title="Today" /> });
