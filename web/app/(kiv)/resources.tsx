import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../../frame/placeholder";

export const Route = createFileRoute("/(kiv)/resources")({ component: () => <Placeholder title="Scripts and guides" /> });
