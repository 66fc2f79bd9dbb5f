// The CRM data source for the screen being drawn, and the shared loads built on it.
import { useMemo } from "react";
import { useSession } from "../auth/session";
import { useWorkspace } from "../frame/workspace-provider";
import { setLoadOwner, useLoad } from "./load";
import { useSampleMode } from "./sample-mode";
import { sampleSource, serverSource, type CrmSource } from "./source";
import type { SignalsPayload } from "./types";
import type { View } from "./workspace";

export function useCrm(): CrmSource & { owner: string } {
  const { session } = useSession();
  const sample = useSampleMode();
  const token = session?.access_token ?? null;
  const userId = session?.user?.id ?? "none";
  const owner = sample ? `sample:${userId}` : userId;
  setLoadOwner(owner);
  return useMemo(
    () => Object.assign(sample ? sampleSource() : serverSource(token), { owner }),
    [owner, token, sample],
  );
}

export function useView(): View {
  const { state } = useWorkspace();
  return state.status === "ready" && state.workspace.activeView ? state.workspace.activeView : "setter";
}

/** The setter's book, shared by the Signals, Deals and Contacts screens. */
export function useBook() {
  const crm = useCrm();
  const view = useView();
  return useLoad<SignalsPayload>(`book:${view}`, () => crm.signals(view));
}

/** What the agent said they sell (empty until they say); undefined while it loads. */
export function useSold(): string[] | undefined {
  const crm = useCrm();
  const answers = useLoad<{ products?: string[] }>("onboarding", () => crm.onboarding());
  return answers.status === "ready" ? (answers.data.products ?? []) : answers.status === "failed" ? [] : undefined;
}
