import { createFileRoute } from "@tanstack/react-router";
import { CalendarScreen } from "../../crm/advisor-screens";

export const Route = createFileRoute("/(advisor)/calendar")({ component: CalendarScreen });
