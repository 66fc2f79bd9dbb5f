import { Navigate, Outlet, useLocation, useNavigate, useRouter } from "@tanstack/react-router";
import { useEffect, useState, type ReactNode } from "react";
import { listenForKivLinks, ShellPadded, watchKivUpdates } from "../bridge";
import { preloadSessionClient, SessionProvider, useSession } from "../auth/session";
import { AppearanceProvider, useAppearance } from "./appearance";
import { ConfirmHost } from "./confirm";
import { loadFonts, WAIT_FOR_FONTS } from "./fonts";
import { homeFor, redirectFor } from "./guards";
import { later, useLater } from "./later";
import { loadCoach } from "../notetaker/coach-source";
import { whenIdle } from "./idle";
import { useWorkspace, WorkspaceProvider, WORKSPACE_FAILED } from "./workspace-provider";
import { Splash } from "./splash";
import "./styles.css";

// The member's frame and the note-taker around it are no part of the sign-in screen: they load at
// idle after the first screen, or with the first member screen.
const memberFrame = later(() =>
  Promise.all([import("./desktop-shell"), import("../notetaker/effects"), import("../crm/reminder-listener")]).then(
    ([shell, effects, reminders]) => ({
      KivDesktopShell: shell.KivDesktopShell,
      NotetakerEffects: effects.NotetakerEffects,
      ReminderListener: reminders.ReminderListener,
    }),
  ),
);

/** The layout around every route: providers from the outside in, then the splash until ready. */
export function RootLayout() {
  return (
    <AppearanceProvider>
      <SafeAreaProvider>
        <SessionProvider>
          <ConfirmHost>
            <WorkspaceProvider>
              <Ready />
            </WorkspaceProvider>
          </ConfirmHost>
        </SessionProvider>
      </SafeAreaProvider>
    </AppearanceProvider>
  );
}

/** Insets are zero in a desktop window; the provider keeps the screens' layout code uniform. */
function SafeAreaProvider({ children }: { children: ReactNode }) {
  return <div className="kiv-safe-area">{children}</div>;
}

function useFontsSettled(): boolean {
  const [done, setDone] = useState(false);
  useEffect(() => {
    let live = true;
    void loadFonts().then(() => live && setDone(true));
    return () => {
      live = false;
    };
  }, []);
  return done;
}

function Ready() {
  const session = useSession();
  const appearance = useAppearance();
  const fontsDone = useFontsSettled();

  useEffect(() => watchKivUpdates(), []);

  const ready = session.ready && appearance.ready && (fontsDone || !WAIT_FOR_FONTS);
  usePreloadAfterFirstScreen(ready);
  if (!ready) return <Splash />;
  return <Gate />;
}

/** Once the first screen has rendered (its route's own chunk included), what a member needs next is
 * fetched while the page is idle: the backend's client (for the sign-in), the member's frame, the two
 * home screens, then the coach (the largest part, needed when a call starts). Until then the first
 * screen has the page to itself. A screen that rendered before this ran (or a router that never says
 * so) still gets its preload after a few seconds; a failed fetch is tried again when really needed. */
function usePreloadAfterFirstScreen(ready: boolean) {
  const router = useRouter();
  useEffect(() => {
    if (!ready) return;
    let cancel = () => {};
    let started = false;
    let stop = () => {};
    let fallback: ReturnType<typeof setTimeout> | undefined;
    const start = () => {
      if (started) return;
      started = true;
      stop();
      clearTimeout(fallback);
      cancel = whenIdle(() => preload(router));
    };
    stop = router.subscribe("onRendered", start);
    fallback = setTimeout(start, 3000);
    return () => {
      stop();
      clearTimeout(fallback);
      cancel();
    };
  }, [ready, router]);
}

function preload(router: ReturnType<typeof useRouter>) {
  const quiet = () => undefined;
  void preloadSessionClient().catch(quiet);
  void memberFrame.load().catch(quiet);
  for (const to of [homeFor("setter"), homeFor("advisor")]) void router.preloadRoute({ to }).catch(quiet);
  void loadCoach().catch(quiet);
}

function Gate() {
  const { session, signOut } = useSession();
  const { state, reload, switchView } = useWorkspace();
  const location = useLocation();
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const frame = useLater(memberFrame, !!session);

  if (session && (state.status === "none" || state.status === "loading")) {
    return <Notice text="Loading your workspace…" />;
  }
  if (session && state.status === "failed") {
    return (
      <Notice text={WORKSPACE_FAILED}>
        <div className="kiv-row">
          <button type="button" className="kiv-button" onClick={reload}>
            Try again
          </button>
          <button
            type="button"
            className="kiv-button secondary"
            onClick={async () => setSignOutError(await signOut())}
          >
            Sign out
          </button>
        </div>
        {signOutError && <p className="kiv-error">{signOutError}</p>}
      </Notice>
    );
  }
  const workspace = state.status === "ready" ? state.workspace : null;
  const who = { signedIn: !!session, member: !!workspace?.member, view: workspace?.activeView ?? null };
  const target = redirectFor(location.pathname, who);
  if (target && target !== location.pathname) return <Navigate to={target} replace />;
  if (!workspace?.member || !workspace.activeView) return <Outlet />;
  if (!frame) return <Notice text="Loading your workspace…" />;
  const { KivDesktopShell, NotetakerEffects, ReminderListener } = frame;
  return (
    <MemberEffects effects={<NotetakerEffects />}>
      <ShellPadded.Provider value={true}>
        <KivDesktopShell view={workspace.activeView} views={workspace.views} onSwitchView={switchView}>
          <Outlet />
        </KivDesktopShell>
        <ReminderListener takesCalls={workspace.views.includes("advisor")} setsCalls={workspace.views.includes("setter")} />
      </ShellPadded.Provider>
    </MemberEffects>
  );
}

/** What runs while a member with access is signed in. */
function MemberEffects({ children, effects }: { children: ReactNode; effects: ReactNode }) {
  const navigate = useNavigate();
  useEffect(
    () =>
      listenForKivLinks((params) => {
        void navigate({
          to: "/notetaker",
          search: { clientId: params.clientId ?? undefined, signalId: params.signalId ?? undefined },
        });
      }),
    [navigate],
  );
  return (
    <>
      {children}
      {effects}
    </>
  );
}

function Notice({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <main className="kiv-center">
      <p className="kiv-notice">{text}</p>
      {children}
    </main>
  );
}
