import { Navigate, Outlet, useLocation, useNavigate } from "@tanstack/react-router";
import { useEffect, useState, type ReactNode } from "react";
import { listenForKivLinks, ShellPadded, watchKivUpdates } from "../bridge";
import { SessionProvider, useSession } from "../auth/session";
import { AppearanceProvider, useAppearance } from "./appearance";
import { ConfirmHost } from "./confirm";
import { loadFonts, WAIT_FOR_FONTS } from "./fonts";
import { redirectFor } from "./guards";
import { ReminderListener } from "../crm/reminder-listener";
import { KivDesktopShell } from "./desktop-shell";
import { NotetakerEffects } from "../notetaker/effects";
import { useWorkspace, WorkspaceProvider, WORKSPACE_FAILED } from "./workspace-provider";
import { Splash } from "./splash";
import "./styles.css";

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
  if (!ready) return <Splash />;
  return <Gate />;
}

function Gate() {
  const { session, signOut } = useSession();
  const { state, reload, switchView } = useWorkspace();
  const location = useLocation();
  const [signOutError, setSignOutError] = useState<string | null>(null);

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
  return (
    <MemberEffects>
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
function MemberEffects({ children }: { children: ReactNode }) {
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
      <NotetakerEffects />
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
