// Who the signed-in member is in the workspace: membership, role and the views the role opens.
import { apiFetch, ApiError } from "./api";

export const WORKSPACE_FAILED = "Could not verify your workspace access.";
export const ADMIN_VIEW_KEY = "kiv.adminView";

export type Role = "setter" | "advisor" | "admin";
export type View = "setter" | "advisor";

export interface Workspace {
  member: boolean;
  agencyName: string | null;
  role: Role | null;
  name: string | null;
  views: View[];
  activeView: View | null;
  serverCoach: boolean;
}

export function viewsFor(role: Role): View[] {
  if (role === "admin") return ["setter", "advisor"];
  return [role];
}

export function readAdminView(): View {
  try {
    return localStorage.getItem(ADMIN_VIEW_KEY) === "advisor" ? "advisor" : "setter";
  } catch {
    return "setter";
  }
}

type Fetcher = <T>(path: string) => Promise<T>;

async function roleFromProfile(get: Fetcher): Promise<{ role: Role; name: string | null; serverCoach: boolean }> {
  try {
    const me = await get<Record<string, unknown>>("/api/kiv/me");
    const role = me.role;
    if (role !== "setter" && role !== "advisor" && role !== "admin") throw new Error(WORKSPACE_FAILED);
    const coaching = (me.coaching ?? {}) as { server?: unknown };
    return { role, name: typeof me.name === "string" ? me.name : null, serverCoach: coaching.server === true };
  } catch (err) {
    if (!(err instanceof ApiError) || err.status !== 404) throw err;
  }
  // Older servers have no profile endpoint: the signals endpoint tells the role.
  const res = await get<Record<string, unknown>>("/api/clients/signals?workspace=views");
  if (!("workspaceAccess" in res) && Array.isArray(res.signals)) return { role: "setter", name: null, serverCoach: false };
  if (res.workspaceAccess === true) {
    return { role: res.advisor === true ? "advisor" : "setter", name: null, serverCoach: false };
  }
  throw new Error(WORKSPACE_FAILED);
}

export async function loadWorkspace(token: string, fetcher?: Fetcher): Promise<Workspace> {
  const get: Fetcher = fetcher ?? (<T,>(path: string) => apiFetch<T>(path, token));
  const membership = await get<Record<string, unknown>>("/api/membership/self");
  const agencyName = typeof membership.agencyName === "string" ? membership.agencyName : null;
  if (membership.status !== "active") {
    return { member: false, agencyName, role: null, name: null, views: [], activeView: null, serverCoach: false };
  }
  const { role, name, serverCoach } = await roleFromProfile(get);
  const views = viewsFor(role);
  const activeView: View = role === "admin" ? readAdminView() : views[0];
  return { member: true, agencyName, role, name, views, activeView, serverCoach };
}
