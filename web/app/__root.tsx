import { createRootRoute } from "@tanstack/react-router";
import { RootLayout } from "../frame/root-layout";

export const Route = createRootRoute({ component: RootLayout });
