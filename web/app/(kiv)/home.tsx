import { createFileRoute } from "@tanstack/react-router";
import { SignalsScreen } from "../../crm/signals-screen";

export const Route = createFileRoute("/(kiv)/home")({ component: () => <SignalsScreen home /> });
