import { createFileRoute } from "@tanstack/react-router";
import { Placeholder } from "../frame/placeholder";

export const Route = createFileRoute("/contacts-import")({ component: () => <Placeholder title="Import contacts" /> });
