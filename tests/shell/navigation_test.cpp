// The navigation policy as decisions: main window in both modes, the remote-mode allow-list, new
// windows and sign-in popups.
#include <gtest/gtest.h>

#include "shell/navigation.h"
#include "shell/page_scripts.h"

using namespace kiv::shell;

namespace {

// A policy without a home runs in local mode. Both helpers use the compiled-in host lists, so the
// expected answers below can change when those lists do.
NavigationPolicy local() { return NavigationPolicy("kiv", std::nullopt, HostLists::compiled_in()); }
NavigationPolicy remote(const std::string& home = "https://app.kivora.com/home") {
  return NavigationPolicy("kiv", home, HostLists::compiled_in());
}

TEST(Navigation, LocalModeKeepsBuiltInPagesAndSendsHttpsAndMailOut) {
  auto p = local();
  struct Case {
    const char* url;
    NavAction action;
  } cases[] = {
      {"kiv://app/index.html", NavAction::allow},
      {"kiv://app/notetaker?client=1", NavAction::allow},
      {"KIV://app/", NavAction::allow},
      {"asset://localhost/file.png", NavAction::allow},
      {"about:blank", NavAction::allow},
      {"blob:kiv://app/1234", NavAction::allow},
      {"blob:https://evil.example/1234", NavAction::cancel},
      {"about:srcdoc", NavAction::allow},
      {"about:blank#x", NavAction::cancel},
      {"about:config", NavAction::cancel},
      {"data:text/html,hi", NavAction::allow},
      {"https://app.kivora.com/", NavAction::open_external},
      {"https://accounts.google.com/", NavAction::open_external},
      {"mailto:agent@example.com", NavAction::open_external},
      {"http://example.com/", NavAction::cancel},
      {"file:///etc/passwd", NavAction::cancel},
      {"javascript:alert(1)", NavAction::cancel},
      {"kivnotetaker://start", NavAction::cancel},
      {"tel:+15551234", NavAction::cancel},
      {"garbage", NavAction::cancel},
  };
  for (auto& c : cases) EXPECT_EQ(p.main_navigation(c.url), c.action) << c.url;
}

// Main-window navigation is wider than the allow-list: an unrelated https host stays in the window
// here, while allowed() refuses example.com. Neither answer can stand in for the other.
TEST(Navigation, RemoteModeKeepsHttpsInTheWindow) {
  auto p = remote();
  EXPECT_EQ(p.main_navigation("https://anything.example/"), NavAction::allow);
  EXPECT_EQ(p.main_navigation("kiv://app/index.html"), NavAction::cancel);
  EXPECT_EQ(p.main_navigation("mailto:a@b.c"), NavAction::open_external);
  EXPECT_EQ(p.main_navigation("http://app.kivora.com/"), NavAction::cancel);
}

// The three schemes a page makes for itself, in both modes: what may load at all, and what may
// become the window's own document.
TEST(Navigation, AboutBlobAndDataAreCheckedInBothModes) {
  auto r = remote();
  // An https address without a port means 443, so a home on 8443 is a different origin from the
  // default home even though the host is the same.
  auto r_port = remote("https://app.kivora.com:8443/");
  auto l = local();
  struct Case {
    const char* url;
    // About addresses are compared exactly, so ABOUT:BLANK is cancelled, while BLOB: and DATA:
    // match in upper case. Blob origins are compared whole: an explicit port 443 equals the home's
    // implied one, but port 8443, http, or a host that merely begins with the home's does not
    // match.
    NavAction remote_nav, local_nav;
    // Expected from main_document, which does not replace the navigation test: the last two rows
    // are true in both modes, even where the navigation itself is cancelled or sent out. For data:
    // it is the other way round, allowed as navigation but refused as the window's document.
    bool remote_doc, local_doc;
  } cases[] = {
      {"about:blank", NavAction::allow, NavAction::allow, true, true},
      {"about:srcdoc", NavAction::allow, NavAction::allow, true, true},
      {"about:blank?x=1", NavAction::cancel, NavAction::cancel, false, false},
      {"about:version", NavAction::cancel, NavAction::cancel, false, false},
      {"ABOUT:BLANK", NavAction::cancel, NavAction::cancel, false, false},
      {"blob:https://app.kivora.com/0b7e7c2a-1", NavAction::allow, NavAction::cancel, true, false},
      {"BLOB:https://app.kivora.com/0b7e7c2a-1", NavAction::allow, NavAction::cancel, true, false},
      {"blob:https://app.kivora.com:443/0b7e7c2a-1", NavAction::allow, NavAction::cancel, true, false},
      {"blob:https://app.kivora.com.evil.example/1", NavAction::cancel, NavAction::cancel, false, false},
      {"blob:https://evil.example/0b7e7c2a-1", NavAction::cancel, NavAction::cancel, false, false},
      {"blob:https://accounts.google.com/1", NavAction::cancel, NavAction::cancel, false, false},
      {"blob:http://app.kivora.com/1", NavAction::cancel, NavAction::cancel, false, false},
      {"blob:https://app.kivora.com:8443/1", NavAction::cancel, NavAction::cancel, false, false},
      {"blob:kiv://app/0b7e7c2a-1", NavAction::cancel, NavAction::allow, false, true},
      {"blob:null/0b7e7c2a-1", NavAction::cancel, NavAction::cancel, false, false},
      {"blob:", NavAction::cancel, NavAction::cancel, false, false},
      // data: may fill a frame, never the window itself.
      {"data:text/html,<script>alert(1)</script>", NavAction::allow, NavAction::allow, false, false},
      {"data:text/html;base64,PHA+aGk8L3A+", NavAction::allow, NavAction::allow, false, false},
      {"DATA:text/html,x", NavAction::allow, NavAction::allow, false, false},
      {"data:image/png;base64,iVBORw0KGgo=", NavAction::allow, NavAction::allow, false, false},
      // Ordinary pages stay the window's documents in their own mode.
      {"https://app.kivora.com/deals", NavAction::allow, NavAction::open_external, true, true},
      {"kiv://app/index.html", NavAction::cancel, NavAction::allow, true, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(r.main_navigation(c.url), c.remote_nav) << "remote " << c.url;
    EXPECT_EQ(l.main_navigation(c.url), c.local_nav) << "local " << c.url;
    EXPECT_EQ(r.main_document(c.url), c.remote_doc) << "remote " << c.url;
    EXPECT_EQ(l.main_document(c.url), c.local_doc) << "local " << c.url;
    // The remote allow-list test (new windows, first-run page) agrees on these schemes.
    if (std::string(c.url).rfind("https", 0) != 0 && std::string(c.url).rfind("kiv", 0) != 0)
      EXPECT_EQ(r.allowed(c.url), c.remote_nav == NavAction::allow) << "allowed " << c.url;
  }
  // A home on another port only owns blobs of that port.
  EXPECT_EQ(r_port.main_navigation("blob:https://app.kivora.com:8443/1"), NavAction::allow);
  EXPECT_EQ(r_port.main_navigation("blob:https://app.kivora.com/1"), NavAction::cancel);
  // A new window for any of them is refused, except the sign-in popup's blank page.
  EXPECT_EQ(r.new_window("about:blank"), NewWindowAction::popup);
  // New windows follow stricter rules than allowed(), which accepts these same kinds of address in
  // remote mode, so an allow-list hit alone must not open one.
  for (const char* u : {"data:text/html,x", "blob:https://app.kivora.com/1", "about:srcdoc"})
    EXPECT_EQ(r.new_window(u), NewWindowAction::refuse) << u;
}

// Host entries match on label boundaries: kiv-store.myshopify.com belongs to myshopify.com, but
// evilmyshopify.com does not, although its text ends the same way. The bare myshopify.com is
// accepted and the bare supabase.co is not, so the two entries follow different rules. In local
// mode the https cases are all refused.
TEST(Navigation, AllowListTestInBothModes) {
  auto r = remote();
  auto l = local();
  struct Case {
    const char* url;
    bool remote_ok, local_ok;
  } cases[] = {
      {"https://app.kivora.com/deals", true, false},
      {"https://kivora.com/pricing", true, false},  // derived apex
      {"https://www.kivora.com/", true, false},     // derived www
      {"https://accounts.google.com/o/oauth2", true, false},
      {"https://appleid.apple.com/auth", true, false},
      {"https://abcdefghijkl.supabase.co/auth/v1", true, false},
      {"https://supabase.co/", false, false},  // the bare suffix without its dot is no project
      {"https://checkout.stripe.com/pay", true, false},
      {"https://kiv-store.myshopify.com/", true, false},
      {"https://myshopify.com/", true, false},
      {"https://evilmyshopify.com/", false, false},
      {"https://example.com/", false, false},
      {"https://ww.kivora.com/", false, false},
      {"http://app.kivora.com/", false, false},
      {"about:blank", true, true},
      {"blob:x", false, false},  // a blob of no origin is nobody's own
      {"data:,x", true, true},
      {"kiv://app/index.html", false, true},
      {"asset://x/y", false, true},
      {"file:///x", false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(r.allowed(c.url), c.remote_ok) << "remote " << c.url;
    EXPECT_EQ(l.allowed(c.url), c.local_ok) << "local " << c.url;
  }
}

TEST(Navigation, DerivedHomeHosts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(NavigationPolicy::derived_home_hosts("app.kivora.com"), (V{"kivora.com", "www.kivora.com"}));
  EXPECT_EQ(NavigationPolicy::derived_home_hosts("app.localhost"), V{});
  EXPECT_EQ(NavigationPolicy::derived_home_hosts("crm.kivora.com"), V{});
  EXPECT_EQ(NavigationPolicy::derived_home_hosts("app."), V{});
}

// Sign-in pages get a popup, other allow-listed hosts load in the main window, and remaining https
// and mailto addresses go outside. The sign-in check has to win over the allow-list, because
// accounts.google.com satisfies both.
TEST(Navigation, NewWindowRequests) {
  auto p = remote();
  struct Case {
    const char* url;
    NewWindowAction action;
  } cases[] = {
      {"about:blank", NewWindowAction::popup},
      {"https://accounts.google.com/signin", NewWindowAction::popup},
      {"https://appleid.apple.com/", NewWindowAction::popup},
      {"https://abc.supabase.co/storage/x", NewWindowAction::load_in_main},
      {"https://app.kivora.com/x", NewWindowAction::load_in_main},
      {"https://www.google.com/search", NewWindowAction::open_external},
      {"https://example.com/", NewWindowAction::open_external},
      {"mailto:a@b.c", NewWindowAction::open_external},
      {"http://example.com/", NewWindowAction::refuse},
      {"about:srcdoc", NewWindowAction::refuse},
      {"kiv://app/", NewWindowAction::refuse},
  };
  for (auto& c : cases) EXPECT_EQ(p.new_window(c.url), c.action) << c.url;
}

TEST(Navigation, SignInPopupNavigation) {
  auto p = remote();
  struct Case {
    const char* url;
    PopupNavAction action;
  } cases[] = {
      {"about:blank", PopupNavAction::allow},
      {"https://accounts.google.com/signin/v2", PopupNavAction::allow},
      {"https://accounts.youtube.com/accounts/SetSID", PopupNavAction::allow},
      {"https://ssl.gstatic.com/x.js", PopupNavAction::allow},
      {"https://www.google.com/recaptcha", PopupNavAction::allow},
      {"https://abc.supabase.co/auth/v1/callback", PopupNavAction::allow},
      {"https://kiv-closing.invalid/", PopupNavAction::close},
      {"http://kiv-closing.invalid/", PopupNavAction::close},
      {"https://app.kivora.com/auth/done?code=1", PopupNavAction::close_and_load_in_main},
      {"https://example.com/", PopupNavAction::cancel},
      {"https://kivora.com/", PopupNavAction::cancel},
      {"about:srcdoc", PopupNavAction::cancel},
      {"kiv://app/", PopupNavAction::cancel},
  };
  for (auto& c : cases) EXPECT_EQ(p.popup_navigation(c.url), c.action) << c.url;
}

TEST(Navigation, LinkInterceptionScriptGetsItsListsAsJson) {
  auto p = remote();
  std::string s = p.link_interception_script(link_interception_script_text());
  EXPECT_EQ(s.find("__OWN_HOSTS__"), std::string::npos);
  EXPECT_EQ(s.find("__INSIDE_HOSTS__"), std::string::npos);
  // The opening and closing brackets make this a complete array, so it pins both the hosts and
  // their order: the home, its two derived hosts, then the rest.
  EXPECT_NE(s.find(R"(["app.kivora.com","kivora.com","www.kivora.com","myshopify.com","checkout.stripe.com","hooks.stripe.com"])"),
            std::string::npos);
  EXPECT_NE(s.find(R"("hooks.stripe.com","accounts.google.com","accounts.youtube.com","appleid.apple.com"])"), std::string::npos);
  // A hostile host cannot break out of the script text.
  HostLists h = HostLists::compiled_in();
  // Left raw, the quote in this host would close the JavaScript string and let alert(1) run as a
  // statement. JSON encoding puts a backslash before it, so the whole text stays one string
  // element.
  h.checkout_hosts = {"x\"];alert(1);//"};
  NavigationPolicy hostile("kiv", "https://app.kivora.com/", h);
  EXPECT_NE(hostile.link_interception_script("var own = __OWN_HOSTS__;").find(R"("x\"];alert(1);//")"), std::string::npos);
}

TEST(Navigation, APlainHttpHomeIsNotRemoteMode) {
  NavigationPolicy p("kiv", "http://app.kivora.com/", HostLists::compiled_in());
  // A home was supplied, so its presence alone does not decide the mode: the constructor accepts
  // the address and remote() answers false.
  EXPECT_FALSE(p.remote());
}

}  // namespace
