import { createFileRoute } from "@tanstack/react-router";
import { DealsScreen } from "../../crm/deals-screen";

export const Route = createFileRoute("/(kiv)/deals")({ component: DealsScreen });
