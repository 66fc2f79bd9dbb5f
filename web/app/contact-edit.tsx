import { createFileRoute } from "@tanstack/react-router";
import { EditContactScreen } from "../crm/contact-form";
import { ContactsScreen } from "../crm/contacts-screen";

// On the desktop the form is a modal over the contacts list.
export const Route = createFileRoute("/contact-edit")({
  validateSearch: (search: Record<string, unknown>): { id?: string } => ({
    id: typeof search.id === "string" ? search.id : undefined,
  }),
  component: function Screen() {
    const { id } = Route.useSearch();
    return (
      <>
        <ContactsScreen />
        <EditContactScreen id={id ?? ""} />
      </>
    );
  },
});
