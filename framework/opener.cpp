/*
 * Checks the URL's argument and scheme in the system.open command, then spawns the desktop's
 * handler for it. The scheme check sits in the command, not in open(), so other callers of open()
 * have to run allowed_scheme() first.
 */
#include "framework/opener.h"

#include <glib.h>

#include "framework/args.h"
#include "framework/url.h"

namespace kiv::framework {

bool Opener::allowed_scheme(const std::string& url) {
  auto u = parse_url(url);
  if (!u) return false;
  return u->scheme == "http" || u->scheme == "https" || u->scheme == "mailto" || u->scheme == "tel";
}

bool Opener::open(const std::string& url) {
  // The URL is one argv entry, never shell text, so it cannot run commands.
  gchar* argv[] = {const_cast<gchar*>(program_.c_str()), const_cast<gchar*>(url.c_str()), nullptr};
  GError* err = nullptr;
  // Returns once the child is launched, so ok tells nothing about whether the handler could open
  // the URL. GLib reaps the child itself, as G_SPAWN_DO_NOT_REAP_CHILD is not set.
  gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, &err);
  g_clear_error(&err);
  return ok;
}

void Opener::start(App& app) {
  app.command("system.open", CommandKind::sync, [this](Invocation& inv) -> Json {
    auto it = inv.args.find("url");
    if (it == inv.args.end() || !it->is_string()) throw CommandError(argument_error_message(inv.command, "url", "needs text"));
    std::string url = it->get<std::string>();
    if (!allowed_scheme(url)) throw CommandError("only http, https, mailto and tel addresses open outside the program: " + url);
    open(url);
    return nullptr;
  });
}

}  // namespace kiv::framework
