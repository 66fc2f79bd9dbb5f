import { createFileRoute } from "@tanstack/react-router";
import { ThreadScreen } from "../../crm/advisor-screens";
import { TextThreadScreen } from "../../crm/text-thread";

// `kind=sms`: the id is the client whose texts these are; otherwise it names an e-mail thread.
export const Route = createFileRoute("/thread/$id")({
  validateSearch: (search: Record<string, unknown>): { kind?: "sms" } => ({
    kind: search.kind === "sms" ? "sms" : undefined,
  }),
  component: function Screen() {
    const { id } = Route.useParams();
    const { kind } = Route.useSearch();
    return kind === "sms" ? <TextThreadScreen clientId={id} /> : <ThreadScreen id={id} />;
  },
});
