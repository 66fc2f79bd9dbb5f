import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { useSession } from "../auth/session";
import { loadWorkspace, WORKSPACE_FAILED, type Workspace } from "../crm/workspace";

type WorkspaceState =
  | { status: "none" }
  | { status: "loading" }
  | { status: "failed" }
  | { status: "ready"; workspace: Workspace };

interface WorkspaceContextValue {
  state: WorkspaceState;
  reload: () => void;
}

const WorkspaceContext = createContext<WorkspaceContextValue>({ state: { status: "none" }, reload: () => {} });

export function useWorkspace(): WorkspaceContextValue {
  return useContext(WorkspaceContext);
}

export { WORKSPACE_FAILED };

/** Loads the member's workspace whenever the signed-in user changes. */
export function WorkspaceProvider({ children }: { children: ReactNode }) {
  const { session } = useSession();
  const token = session?.access_token ?? null;
  const userId = session?.user?.id ?? null;
  const [state, setState] = useState<WorkspaceState>({ status: "none" });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (!userId || !token) {
      setState({ status: "none" });
      return;
    }
    let live = true;
    setState((prev) => (prev.status === "ready" && attempt > 0 ? prev : { status: "loading" }));
    loadWorkspace(token).then(
      (workspace) => live && setState({ status: "ready", workspace }),
      () => live && setState({ status: "failed" }),
    );
    return () => {
      live = false;
    };
    // A refreshed token for the same user does not reload the workspace.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId, attempt]);

  const reload = useCallback(() => setAttempt((n) => n + 1), []);
  return <WorkspaceContext.Provider value={{ state, reload }}>{children}</WorkspaceContext.Provider>;
}
