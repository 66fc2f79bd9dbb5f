import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/kiv-advisor-client")({ component: () => <Placeholder title="Client profile" /> });
