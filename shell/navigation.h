// The navigation policy of the main window and of sign-in popups, as plain decisions. The GTK
// hooks only carry these out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv::shell {

struct HostLists {
  std::vector<std::string> account_hosts;
  std::vector<std::string> google_support_hosts;
  std::string backend_suffix;  // ".example.co": a host matches when it ends with it and is longer
  std::string storefront_domain;
  std::vector<std::string> checkout_hosts;
  std::string sentinel_close_host;

  static HostLists compiled_in();
};

enum class NavAction { allow, open_external, cancel };
enum class NewWindowAction { popup, load_in_main, open_external, refuse };
enum class PopupNavAction { allow, cancel, close, close_and_load_in_main };

class NavigationPolicy {
 public:
  // home_url: the https start page in remote mode; unset in local mode.
  NavigationPolicy(std::string app_scheme, std::optional<std::string> home_url, HostLists hosts);

  bool remote() const { return home_host_.has_value(); }
  // A top-level navigation of the main window.
  NavAction main_navigation(const std::string& url) const;
  // Whether a document may become the main window's page (checked when its answer arrives, for the
  // top frame only): never a data: document, an about: page other than blank, or a blob of another
  // origin, whatever led there.
  bool main_document(const std::string& url) const;
  // The remote-mode allow-list test (without a home URL: the app scheme and "asset" only).
  bool allowed(const std::string& url) const;
  // A page's request for a new window (remote mode).
  NewWindowAction new_window(const std::string& url) const;
  // A navigation inside a sign-in popup.
  PopupNavAction popup_navigation(const std::string& url) const;

  // Application hosts derived from a home host "app.<apex>": the apex and "www.<apex>".
  static std::vector<std::string> derived_home_hosts(const std::string& home_host);
  bool is_account_host(const std::string& host) const;
  bool matches_backend(const std::string& host) const;
  bool is_checkout_host(const std::string& host) const;  // including storefront subdomains

  // The link-interception script with its host lists filled in.
  std::string link_interception_script(const std::string& template_text) const;
  std::vector<std::string> own_hosts() const;
  std::vector<std::string> inside_hosts() const;

  const HostLists& hosts() const { return hosts_; }
  const std::optional<std::string>& home_host() const { return home_host_; }

 private:
  std::string app_scheme_;
  std::optional<std::string> home_url_;
  std::optional<std::string> home_host_;
  int home_port_ = -1;
  bool own_blob(const std::string& url) const;
  bool special_allowed(const std::string& url, const std::string& scheme) const;
  std::vector<std::string> derived_;
  HostLists hosts_;
};

}  // namespace kiv::shell
