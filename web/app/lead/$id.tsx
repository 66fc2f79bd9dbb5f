import { createFileRoute } from "@tanstack/react-router";
import { LeadScreen } from "../../crm/lead-screen";

export const Route = createFileRoute("/lead/$id")({
  component: function Screen() {
    const { id } = Route.useParams();
    return <LeadScreen id={id} />;
  },
});
