import { createFileRoute } from "@tanstack/react-router";
import { LeadsScreen } from "../../crm/advisor-screens";

export const Route = createFileRoute("/(advisor)/my-leads")({ component: LeadsScreen });
