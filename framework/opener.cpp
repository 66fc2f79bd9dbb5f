/*
 * Registers the system.open command, which checks that the url argument is text with a permitted
 * scheme and then starts the configured program with it.
 */
#include "framework/opener.h"

#include "framework/args.h"
#include "framework/platform.h"
#include "framework/url.h"

namespace kiv::framework {

bool Opener::allowed_scheme(const std::string& url) {
  auto u = parse_url(url);
  // An address that does not parse is refused like a forbidden scheme.
  if (!u) return false;
  return u->scheme == "http" || u->scheme == "https" || u->scheme == "mailto" || u->scheme == "tel";
}

bool Opener::open(const std::string& url) {
  // The URL is one argv entry, never shell text, so it cannot run commands.
  return start_detached({program_, url});
}

void Opener::start(App& app) {
  app.command("system.open", CommandKind::sync, [this](Invocation& inv) -> Json {
    auto it = inv.args.find("url");
    if (it == inv.args.end() || !it->is_string()) throw CommandError(argument_error_message(inv.command, "url", "needs text"));
    std::string url = it->get<std::string>();
    // open() does not look at the scheme itself, so this check must come before it.
    if (!allowed_scheme(url)) throw CommandError("only http, https, mailto and tel addresses open outside the program: " + url);
    open(url);
    return nullptr;
  });
}

}  // namespace kiv::framework
