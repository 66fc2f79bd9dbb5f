import { createFileRoute } from "@tanstack/react-router";
import { AccountScreen } from "../crm/member-screens";

export const Route = createFileRoute("/account")({ component: AccountScreen });
