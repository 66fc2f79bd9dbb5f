import { createFileRoute } from "@tanstack/react-router";
import { ContactsScreen } from "../crm/contacts-screen";
import { ImportScreen } from "../crm/import-screen";

// On the desktop the import is a modal over the contacts list.
export const Route = createFileRoute("/contacts-import")({
  component: () => (
    <>
      <ContactsScreen />
      <ImportScreen />
    </>
  ),
});
