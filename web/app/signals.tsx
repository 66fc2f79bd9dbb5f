import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/signals")({ component: () => <Placeholder title="Signals" /> });
