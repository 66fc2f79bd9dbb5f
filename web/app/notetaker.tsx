import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

interface NotetakerSearch {
  clientId?: string;
  signalId?: string;
}

export const Route = createFileRoute("/notetaker")({
  validateSearch: (search: Record<string, unknown>): NotetakerSearch => ({
    clientId: typeof search.clientId === "string" ? search.clientId : undefined,
    signalId: typeof search.signalId === "string" ? search.signalId : undefined,
  }),
  component: () => <Placeholder title="Note-taker" />,
});
