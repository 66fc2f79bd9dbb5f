import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/(kiv)/contacts")({ component: () => <Placeholder title="Everyone in your book" /> });
