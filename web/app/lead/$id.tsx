import { createFileRoute } from "@tanstack/react-router";
import { LeadScreen } from "../../crm/lead-screen";

// `call`: opened from a reminder, with Call ready.
export const Route = createFileRoute("/lead/$id")({
  validateSearch: (search: Record<string, unknown>): { call?: boolean } => ({
    call: search.call === true || search.call === "true" ? true : undefined,
  }),
  component: function Screen() {
    const { id } = Route.useParams();
    const { call } = Route.useSearch();
    return <LeadScreen id={id} callReady={call === true} />;
  },
});
