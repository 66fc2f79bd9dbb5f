import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/(advisor)/ask-vela")({ component: () => <Placeholder title="Ask Vela" /> });
