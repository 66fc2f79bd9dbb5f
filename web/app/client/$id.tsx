import { createFileRoute } from "@tanstack/react-router";
import { ClientScreen } from "../../crm/client-screen";

export const Route = createFileRoute("/client/$id")({
  component: function Screen() {
    const { id } = Route.useParams();
    return <ClientScreen id={id} />;
  },
});
