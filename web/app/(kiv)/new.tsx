import { createFileRoute } from "@tanstack/react-router";
import { ScheduleScreen } from "../../crm/schedule-wizard";

export const Route = createFileRoute("/(kiv)/new")({
  validateSearch: (search: Record<string, unknown>): { clientId?: string; signalId?: string } => ({
    clientId: typeof search.clientId === "string" ? search.clientId : undefined,
    signalId: typeof search.signalId === "string" ? search.signalId : undefined,
  }),
  component: function Screen() {
    const { clientId, signalId } = Route.useSearch();
    return <ScheduleScreen clientId={clientId} signalId={signalId} />;
  },
});
