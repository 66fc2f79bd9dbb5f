// URL parsing for policy decisions, on GLib's GUri (it also reads the `scheme:/path` form).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv::framework {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty when the URL has none
  int port = -1;       // -1 when not given
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool has_userinfo = false;
};

std::optional<ParsedUrl> parse_url(std::string_view url);
std::string lower_ascii(std::string_view s);

}  // namespace kiv::framework
