import { createFileRoute } from "@tanstack/react-router";
import { ClientScreen } from "../crm/client-screen";

export const Route = createFileRoute("/kiv-advisor-client")({
  validateSearch: (search: Record<string, unknown>): { id?: string } => ({
    id: typeof search.id === "string" ? search.id : undefined,
  }),
  component: function Screen() {
    const { id } = Route.useSearch();
    return <ClientScreen id={id ?? ""} advisor />;
  },
});
