import { createFileRoute } from "@tanstack/react-router";
import { AssistantScreen } from "../../crm/advisor-screens";

export const Route = createFileRoute("/(advisor)/ask-vela")({ component: AssistantScreen });
