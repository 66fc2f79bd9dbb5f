import { createFileRoute } from "@tanstack/react-router";

// The root layout's guard sends "/" to the home of the member's view.
export const Route = createFileRoute("/")({ component: () => null });
