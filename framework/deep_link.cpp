/*
 * Picks the link out of a launch's command line and hands it to the subscribers as JSON text.
 */
#include "framework/deep_link.h"

#include <algorithm>

#include "framework/url.h"

namespace kiv::framework {

DeepLink::DeepLink(std::vector<std::string> schemes, std::vector<std::string> launch_args)
    : schemes_(std::move(schemes)), launch_args_(std::move(launch_args)) {}

std::vector<std::string> DeepLink::links_in(const std::vector<std::string>& argv, const std::vector<std::string>& schemes) {
  if (argv.size() != 2) return {};
  auto u = parse_url(argv[1]);
  if (!u) return {};
  // Configured schemes are lowercased before comparing, so "Foo" matches a parsed "foo".
  for (auto& s : schemes)
    if (lower_ascii(s) == u->scheme) return {argv[1]};
  return {};
}

void DeepLink::handle_args(App& app, const std::vector<std::string>& argv) {
  auto links = links_in(argv, schemes_);
  if (links.empty()) return;
  std::string payload = Json(links).dump();
  for (auto& h : handlers_) h(app, payload);
}

}  // namespace kiv::framework
