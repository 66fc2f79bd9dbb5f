// Entry: renders the application root into #root. A failure while rendering the root leaves an
// empty view, logs the error and rethrows it outside React.
import { createHashHistory, createRouter, RouterProvider } from "@tanstack/react-router";
import { startTransition } from "react";
import { createRoot, type Root } from "react-dom/client";
import { routeTree } from "./route-tree.gen";

// Hash history: the page is one file whether the shell serves it from its asset table or a
// server serves it, so reloads never ask for a path that does not exist.
const router = createRouter({ routeTree, history: createHashHistory() });

declare module "@tanstack/react-router" {
  interface Register {
    router: typeof router;
  }
}

function App() {
  return <RouterProvider router={router} />;
}

const container = document.getElementById("root");
if (container) {
  let root: Root | null = null;
  const fail = (error: unknown) => {
    console.error("A runtime error has occurred while rendering the root component.", error);
    root?.render(<></>);
    setTimeout(() => {
      throw error;
    });
  };
  root = createRoot(container, { onUncaughtError: fail });
  startTransition(() => {
    try {
      root?.render(<App />);
    } catch (error) {
      fail(error);
    }
  });
}
