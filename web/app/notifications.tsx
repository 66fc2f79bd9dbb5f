import { createFileRoute } from "@tanstack/react-router";
import { NotificationsScreen } from "../crm/advisor-screens";

export const Route = createFileRoute("/notifications")({ component: NotificationsScreen });
