import { createFileRoute } from "@tanstack/react-router";
import { TodayScreen } from "../../crm/advisor-screens";

export const Route = createFileRoute("/(advisor)/today")({ component: TodayScreen });
