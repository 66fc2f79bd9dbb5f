import { createFileRoute } from "@tanstack/react-router";
import { SettingsScreen } from "../crm/settings-screen";

export const Route = createFileRoute("/kiv-settings")({ component: SettingsScreen });
