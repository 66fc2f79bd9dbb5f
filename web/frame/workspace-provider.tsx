import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { useSession } from "../auth/session";
import { apiFetch } from "../crm/api";
import { ADMIN_VIEW_KEY, loadWorkspace, WORKSPACE_FAILED, type View, type Workspace } from "../crm/workspace";

type WorkspaceState =
  | { status: "none" }
  | { status: "loading" }
  | { status: "failed" }
  | { status: "ready"; workspace: Workspace };

interface WorkspaceContextValue {
  state: WorkspaceState;
  reload: () => void;
  /** For admins: switches between the setter and advisor views. */
  switchView: (view: View) => void;
}

const WorkspaceContext = createContext<WorkspaceContextValue>({
  state: { status: "none" },
  reload: () => {},
  switchView: () => {},
});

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

  const switchView = useCallback(
    (view: View) => {
      setState((prev) => {
        if (prev.status !== "ready" || !prev.workspace.views.includes(view)) return prev;
        return { status: "ready", workspace: { ...prev.workspace, activeView: view } };
      });
      try {
        localStorage.setItem(ADMIN_VIEW_KEY, view);
      } catch {
        // the switch still holds for this page run
      }
      // The server learns the view for its own answers; the page does not wait for it.
      void apiFetch("/api/kiv/me", token, { method: "POST", body: JSON.stringify({ active_view: view }) }).catch(() => {});
    },
    [token],
  );

  return <WorkspaceContext.Provider value={{ state, reload, switchView }}>{children}</WorkspaceContext.Provider>;
}
