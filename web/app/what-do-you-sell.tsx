import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/what-do-you-sell")({ component: () => <Placeholder title="What do you sell?" /> });
