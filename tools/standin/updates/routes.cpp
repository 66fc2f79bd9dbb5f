// The update feed and its packages, for the updater's tests: with --set updates=DIR,
//   GET /kiv-desktop/latest.json        serves DIR/latest.json (read on every request, so a test
//                                       may change it while the program runs)
//   GET /kiv-desktop/packages/NAME      serves DIR/packages/NAME as application/octet-stream
//   GET /kiv-desktop/stats              {"feed": N, "downloads": {NAME: N}, "accept": last Accept}
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/standin/core/server.h"

namespace {

// One instance is shared by the three handlers, which httplib may run on different threads, so the
// other fields are touched only while mu is held.
struct Stats {
  std::mutex mu;
  int feed = 0;
  std::map<std::string, int> downloads;
  std::string accept;
};

// Accepts a single path component. The leading-dot test refuses "." and "..", so "app-1.2.zip"
// passes while "../x" does not.
bool plain_name(const std::string& s) {
  if (s.empty() || s.size() > 128 || s[0] == '.') return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Returns nullopt when the file cannot be opened; an empty file gives an empty string. Binary mode
// keeps package bytes unchanged.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream is(p, std::ios::binary);
  if (!is) return std::nullopt;
  std::stringstream ss;
  ss << is.rdbuf();
  return ss.str();
}

void register_updates(httplib::Server& server, const kiv::standin::Options& opt) {
  std::string dir = opt.setting("updates");
  if (dir.empty()) return;
  // The handlers outlive this call, so each holds its own reference to the counters.
  auto stats = std::make_shared<Stats>();
  std::filesystem::path root(dir);
  server.Get("/kiv-desktop/latest.json", [root, stats](const httplib::Request&, httplib::Response& res) {
    {
      // The inner block releases the lock before the file is read, so a slow read does not hold up
      // other requests.
      std::lock_guard lock(stats->mu);
      ++stats->feed;
    }
    auto body = read_file(root / "latest.json");
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_content(*body, "application/json");
  });
  server.Get(R"(/kiv-desktop/packages/([^/]+))", [root, stats](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    if (!plain_name(name)) {
      res.status = 400;
      return;
    }
    {
      std::lock_guard lock(stats->mu);
      // Counted before the read: a well-formed name with no file answers 404 yet shows as 1 in the
      // stats, while a name refused with 400 leaves no entry.
      ++stats->downloads[name];
      stats->accept = req.get_header_value("Accept");
    }
    auto body = read_file(root / "packages" / name);
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_content(*body, "application/octet-stream");
  });
  server.Get("/kiv-desktop/stats", [stats](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(stats->mu);
    // Built under the lock so the three values belong to one moment.
    nlohmann::json j = {{"feed", stats->feed}, {"downloads", stats->downloads}, {"accept", stats->accept}};
    res.set_content(j.dump(), "application/json");
  });
}

}  // namespace

KIV_STANDIN_MODULE(updates, "updates", register_updates);
