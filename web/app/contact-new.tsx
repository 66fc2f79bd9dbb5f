import { createFileRoute } from "@tanstack/react-router";
import { NewContactScreen } from "../crm/contact-form";
import { ContactsScreen } from "../crm/contacts-screen";

// On the desktop the form is a modal over the contacts list.
export const Route = createFileRoute("/contact-new")({
  component: () => (
    <>
      <ContactsScreen />
      <NewContactScreen />
    </>
  ),
});
