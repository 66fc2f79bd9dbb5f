import { createFileRoute } from "@tanstack/react-router";
import { CustomizeScreen } from "../crm/member-screens";

export const Route = createFileRoute("/kiv-customize")({ component: CustomizeScreen });
