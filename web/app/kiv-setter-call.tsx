import { createFileRoute } from "@tanstack/react-router";
import { SetterCallScreen } from "../crm/member-screens";

export const Route = createFileRoute("/kiv-setter-call")({
  validateSearch: (search: Record<string, unknown>): { clientId?: string; signalId?: string } => ({
    clientId: typeof search.clientId === "string" ? search.clientId : undefined,
    signalId: typeof search.signalId === "string" ? search.signalId : undefined,
  }),
  component: function Screen() {
    const { clientId, signalId } = Route.useSearch();
    return <SetterCallScreen clientId={clientId} signalId={signalId} />;
  },
});
