/*
 * Decides what happens to each address the main window or a popup wants to open, without acting on
 * it. The constructor settles the mode: a usable https home URL sets home_host_, and remote() and
 * the decisions that differ by mode follow from that. Addresses are parsed afresh on each call and
 * compared with the host lists, which do not change after construction. The same lists are written
 * into the link script, so the page's script and these decisions work from the same hosts.
 */
#include "shell/navigation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "config/hosts.h"
#include "framework/url.h"

namespace kiv::shell {

using framework::lower_ascii;
using framework::parse_url;

HostLists HostLists::compiled_in() {
  HostLists h;
  // The compiled-in lists are copied into owned strings, so a caller can supply other lists in the
  // same form.
  for (auto s : config::kAccountHosts) h.account_hosts.emplace_back(s);
  for (auto s : config::kGoogleSupportHosts) h.google_support_hosts.emplace_back(s);
  h.backend_suffix = config::kBackendDomainSuffix;
  h.storefront_domain = config::kStorefrontDomain;
  for (auto s : config::kCheckoutHosts) h.checkout_hosts.emplace_back(s);
  h.sentinel_close_host = config::kSentinelCloseHost;
  return h;
}

namespace {
bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

NavigationPolicy::NavigationPolicy(std::string app_scheme, std::optional<std::string> home_url, HostLists hosts)
    : app_scheme_(framework::lower_ascii(app_scheme)), home_url_(std::move(home_url)), hosts_(std::move(hosts)) {
  if (home_url_) {
    auto u = parse_url(*home_url_);
    if (u && u->scheme == "https" && !u->host.empty()) {
      home_host_ = u->host;
      // Port 443 is folded to -1 here and in own_blob; folding only one side would make equal
      // origins differ.
      home_port_ = u->port == 443 ? -1 : u->port;
      derived_ = derived_home_hosts(u->host);
    } else {
      // A home URL that does not parse or is not https leaves home_host_ unset, so the policy then
      // behaves as in local mode.
      home_url_.reset();
    }
  }
}

std::vector<std::string> NavigationPolicy::derived_home_hosts(const std::string& home_host) {
  if (home_host.rfind("app.", 0) != 0) return {};
  std::string apex = home_host.substr(4);
  if (apex.find('.') == std::string::npos) return {};
  return {apex, "www." + apex};
}

bool NavigationPolicy::is_account_host(const std::string& host) const { return contains(hosts_.account_hosts, host); }

bool NavigationPolicy::matches_backend(const std::string& host) const {
  // An empty suffix would match every host, hence the first test. With ".example.co",
  // "a.example.co" matches and the bare suffix does not.
  return !hosts_.backend_suffix.empty() && host.size() > hosts_.backend_suffix.size() &&
         ends_with(host, hosts_.backend_suffix);
}

bool NavigationPolicy::is_checkout_host(const std::string& host) const {
  if (contains(hosts_.checkout_hosts, host)) return true;
  // The added dot limits the match to subdomains: for "shop.example", "a.shop.example" passes, but
  // "myshop.example" and "shop.example" itself do not.
  return !hosts_.storefront_domain.empty() && ends_with(host, "." + hosts_.storefront_domain);
}

bool NavigationPolicy::own_blob(const std::string& url) const {
  // "blob:<origin>/<id>": only blobs the app's own pages made.
  if (url.size() < 5 || lower_ascii(url.substr(0, 5)) != "blob:") return false;
  auto inner = parse_url(url.substr(5));
  if (!inner) return false;
  int port = inner->port == 443 ? -1 : inner->port;
  if (remote()) return inner->scheme == "https" && inner->host == *home_host_ && port == home_port_;
  // In local mode the scheme alone identifies the app's pages; host and port are not compared.
  return inner->scheme == app_scheme_;
}

bool NavigationPolicy::special_allowed(const std::string& url, const std::string& scheme) const {
  // The three schemes a page makes for itself: about only as an empty page, blob only of the app's
  // own origin, data for frames (a data: document never becomes the window's page, see main_document).
  if (scheme == "about") return url == "about:blank" || url == "about:srcdoc";
  if (scheme == "blob") return own_blob(url);
  return scheme == "data";
}

bool NavigationPolicy::main_document(const std::string& url) const {
  auto u = parse_url(url);
  if (!u) return false;
  // This has to come before special_allowed, which accepts data: addresses for the sake of frames.
  if (u->scheme == "data") return false;
  if (u->scheme == "about" || u->scheme == "blob") return special_allowed(url, u->scheme);
  return true;
}

// In remote mode every https address is allowed here, whatever its host; the host lists are
// applied by allowed(). In local mode an https address goes to the outside program instead. An
// address that does not parse has an empty scheme.
NavAction NavigationPolicy::main_navigation(const std::string& url) const {
  auto u = parse_url(url);
  std::string scheme = u ? u->scheme : "";
  bool ok;
  if (scheme == "about" || scheme == "blob" || scheme == "data")
    ok = special_allowed(url, scheme);
  else if (remote())
    ok = scheme == "https";
  else
    ok = scheme == app_scheme_ || scheme == "asset";
  if (ok) return NavAction::allow;
  if (scheme == "https" || scheme == "mailto") return NavAction::open_external;
  return NavAction::cancel;
}

bool NavigationPolicy::allowed(const std::string& url) const {
  auto u = parse_url(url);
  if (!u) return false;
  if (u->scheme == "about" || u->scheme == "blob" || u->scheme == "data") return special_allowed(url, u->scheme);
  if (!remote()) return u->scheme == app_scheme_ || u->scheme == "asset";
  if (u->scheme != "https" || u->host.empty()) return false;
  const std::string& h = u->host;
  return h == *home_host_ || is_account_host(h) || matches_backend(h) || is_checkout_host(h) || contains(derived_, h);
}

NewWindowAction NavigationPolicy::new_window(const std::string& url) const {
  // A page may open an empty window first and give it an address later; that later step is judged
  // by popup_navigation.
  if (url == "about:blank") return NewWindowAction::popup;
  auto u = parse_url(url);
  std::string scheme = u ? u->scheme : "";
  // Account hosts also pass allowed(), so this test must come first, or sign-in pages would load
  // in the main window instead of a popup.
  if (scheme == "https" && is_account_host(u->host)) return NewWindowAction::popup;
  if (scheme == "https" && allowed(url)) return NewWindowAction::load_in_main;
  if (scheme == "https" || scheme == "mailto") return NewWindowAction::open_external;
  return NewWindowAction::refuse;
}

PopupNavAction NavigationPolicy::popup_navigation(const std::string& url) const {
  if (url == "about:blank") return PopupNavAction::allow;
  auto u = parse_url(url);
  if (!u) return PopupNavAction::cancel;
  // Without the empty check, an unset sentinel would equal the empty host of addresses that have
  // none and close the popup. The scheme is not looked at here.
  if (!hosts_.sentinel_close_host.empty() && u->host == hosts_.sentinel_close_host) return PopupNavAction::close;
  // Reaching the home host means the popup has done its work: it closes and the main window takes
  // over the address.
  if (u->scheme == "https" && home_host_ && u->host == *home_host_) return PopupNavAction::close_and_load_in_main;
  if (u->scheme == "https" &&
      (is_account_host(u->host) || contains(hosts_.google_support_hosts, u->host) || matches_backend(u->host)))
    return PopupNavAction::allow;
  return PopupNavAction::cancel;
}

// Holds exact host names only. Backend and storefront hosts are matched by suffix, so the script
// gets those two texts separately.
std::vector<std::string> NavigationPolicy::own_hosts() const {
  std::vector<std::string> own;
  if (home_host_) own.push_back(*home_host_);
  own.insert(own.end(), derived_.begin(), derived_.end());
  own.insert(own.end(), hosts_.checkout_hosts.begin(), hosts_.checkout_hosts.end());
  return own;
}

std::vector<std::string> NavigationPolicy::inside_hosts() const {
  auto inside = own_hosts();
  inside.insert(inside.end(), hosts_.account_hosts.begin(), hosts_.account_hosts.end());
  return inside;
}

std::string NavigationPolicy::link_interception_script(const std::string& text) const {
  // The lists go in as JSON arrays, so no host text can break out of the script.
  auto fill = [](std::string s, const std::string& key, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains the key cannot make
    // the loop run for ever.
    for (auto p = s.find(key); p != std::string::npos; p = s.find(key, p + value.size())) s.replace(p, key.size(), value);
    return s;
  };
  std::string s = fill(text, "__OWN_HOSTS__", nlohmann::json(own_hosts()).dump());
  s = fill(s, "__INSIDE_HOSTS__", nlohmann::json(inside_hosts()).dump());
  // dump() adds the quotation marks itself, so the placeholders must stand unquoted in the
  // template.
  s = fill(s, "__BACKEND_SUFFIX__", nlohmann::json(hosts_.backend_suffix).dump());
  s = fill(s, "__STOREFRONT_DOMAIN__", nlohmann::json(hosts_.storefront_domain).dump());
  return s;
}

}  // namespace kiv::shell
