import { createFileRoute } from "@tanstack/react-router";
import { ProfileScreen } from "../crm/member-screens";

export const Route = createFileRoute("/kiv-profile")({ component: ProfileScreen });
