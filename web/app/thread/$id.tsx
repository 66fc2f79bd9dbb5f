import { createFileRoute } from "@tanstack/react-router";
import { ThreadScreen } from "../../crm/advisor-screens";

export const Route = createFileRoute("/thread/$id")({
  component: function Screen() {
    const { id } = Route.useParams();
    return <ThreadScreen id={id} />;
  },
});
