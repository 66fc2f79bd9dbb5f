import { createFileRoute } from "@tanstack/react-router";
import { cleanParams, type NotetakerParams } from "../notetaker/params";
import { NotetakerScreen } from "../notetaker/screen";

export const Route = createFileRoute("/notetaker")({
  validateSearch: (search: Record<string, unknown>): NotetakerParams => cleanParams(search),
  component: NotetakerRoute,
});

function NotetakerRoute() {
  const params = Route.useSearch();
  // A new set of parameters is a new call screen.
  return <NotetakerScreen key={JSON.stringify(params)} params={params} />;
}
