// GET /health answers "ok": lets a test know the stand-in is up.
#include "tools/standin/core/server.h"

namespace {
void register_health(httplib::Server& server, const kiv::standin::Options&) {
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
}
}  // namespace

KIV_STANDIN_MODULE(health, "health", register_health);
