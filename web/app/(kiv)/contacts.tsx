import { createFileRoute } from "@tanstack/react-router";
import { ContactsScreen } from "../../crm/contacts-screen";

export const Route = createFileRoute("/(kiv)/contacts")({ component: ContactsScreen });
