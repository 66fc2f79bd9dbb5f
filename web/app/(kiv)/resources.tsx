import { createFileRoute } from "@tanstack/react-router";
import { ResourcesScreen } from "../../crm/member-screens";

export const Route = createFileRoute("/(kiv)/resources")({ component: ResourcesScreen });
