import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/kiv-call-notes")({ component: () => <Placeholder title="Call notes" /> });
