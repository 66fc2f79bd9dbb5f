import { createFileRoute } from "@tanstack/react-router";
import { ReferScreen } from "../crm/member-screens";

export const Route = createFileRoute("/kiv-refer")({ component: ReferScreen });
