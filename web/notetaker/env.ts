// What the note-taker screens need of the signed-in person: the server client, the user id, the
// role and view, the call language and whether coach prompts are on.
import { useMemo } from "react";
import { currentCallLanguage } from "../bridge";
import { useSession } from "../auth/session";
import { useWorkspace } from "../frame/workspace-provider";
import { notetakerApi, type NotetakerApi } from "./api";

export const COACH_KEY = "kiv.corvinCoach";

export function coachPromptsOn(): boolean {
  try {
    return localStorage.getItem(COACH_KEY) !== "off";
  } catch {
    return true;
  }
}

let tokenNow: string | null = null;
const sharedApi = notetakerApi(() => tokenNow);

export interface NotetakerEnv {
  api: NotetakerApi;
  userId: string;
  role: string | null;
  view: string | null;
  advisorCall: boolean;
  language: string;
  coaching: boolean;
}

export function useNotetakerEnv(): NotetakerEnv {
  const { session } = useSession();
  const { state } = useWorkspace();
  tokenNow = session?.access_token ?? null;
  const ws = state.status === "ready" ? state.workspace : null;
  const userId = session?.user?.id ?? "anon";
  return useMemo(
    () => ({
      api: sharedApi,
      userId,
      role: ws?.role ?? null,
      view: ws?.activeView ?? null,
      advisorCall: ws?.activeView === "advisor",
      language: currentCallLanguage(),
      coaching: coachPromptsOn(),
    }),
    [userId, ws?.role, ws?.activeView],
  );
}
