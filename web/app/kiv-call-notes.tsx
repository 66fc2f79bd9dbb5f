import { createFileRoute } from "@tanstack/react-router";
import { CallNotesScreen } from "../notetaker/call-notes";

export const Route = createFileRoute("/kiv-call-notes")({ component: CallNotesScreen });
