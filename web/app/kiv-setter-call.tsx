import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/kiv-setter-call")({ component: () => <Placeholder title="Call" /> });
