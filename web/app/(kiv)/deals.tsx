import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/(kiv)/deals")({ component: () => <Placeholder title="Deals" /> });
