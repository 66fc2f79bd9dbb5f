import { createFileRoute } from "@tanstack/react-router";
import { SignalScreen } from "../../crm/signal-screen";

export const Route = createFileRoute("/signal/$id")({
  component: function Screen() {
    const { id } = Route.useParams();
    return <SignalScreen id={id} />;
  },
});
