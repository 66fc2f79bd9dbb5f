// The browser tests' view of the page's notifications: an init script that records each one raised
// (title and tag, kept in sessionStorage across reloads of the tab) and keeps this page's own
// notifications so a test can click one.

/** Pass to context.addInitScript: runs in the page before its own scripts. */
export function recordNotifications() {
  const Real = window.Notification;
  if (!Real) return;
  window.__kivNotifications = [];
  class Recorded extends Real {
    constructor(title, options) {
      super(title, options);
      const shown = JSON.parse(sessionStorage.getItem("kiv-test-shown") || "[]");
      shown.push({ title, tag: options?.tag ?? null });
      sessionStorage.setItem("kiv-test-shown", JSON.stringify(shown));
      window.__kivNotifications.push(this);
    }
  }
  Object.defineProperty(Recorded, "permission", { get: () => Real.permission });
  Recorded.requestPermission = (...args) => Real.requestPermission(...args);
  window.Notification = Recorded;
}

/** The notifications the tab has raised so far, oldest first: [{title, tag}]. */
export function shownNotifications(page) {
  return page.evaluate(() => JSON.parse(sessionStorage.getItem("kiv-test-shown") || "[]"));
}

/** Clicks the `index`th notification raised since the page last loaded, as the desktop would. */
export function clickNotification(page, index = 0) {
  return page.evaluate((i) => window.__kivNotifications[i].onclick?.(new Event("click")), index);
}
