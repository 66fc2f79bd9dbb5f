import { createFileRoute } from "@tanstack/react-router";
import { NoAccessScreen } from "../auth/no-access-screen";

export const Route = createFileRoute("/no-access")({ component: NoAccessScreen });
