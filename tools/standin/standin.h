// The stand-in server's module registry. Each module is one source file that registers its routes
// with KIV_STANDIN_MODULE; main.cpp knows none of them by name.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kiv::standin {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                                  // 0: any free port
  std::filesystem::path data_dir;                // where modules keep their state
  std::filesystem::path static_dir;              // served at "/" when set
  std::map<std::string, std::string> settings;   // --set key=value, read by modules
  std::string setting(const std::string& key, const std::string& fallback = {}) const {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
};

// Limits the server core applies to every route, whichever module registers it: request bodies
// above kMaxBodyBytes get 413, a client that stops sending is dropped after kReadTimeoutSeconds,
// and a Host header that is not a loopback name or address gets 421 (a page on another site
// reaching loopback through DNS rebinding sends its own host name).
inline constexpr std::size_t kMaxBodyBytes = 1u << 20;
inline constexpr int kReadTimeoutSeconds = 10;
inline constexpr int kMaxJsonDepth = 32;

// Parses outside JSON text (a request body, a token's claims) with nesting bounded to
// kMaxJsonDepth: writing JSON recurses once per level, so a body nested 100,000 deep would
// exhaust the stack. Invalid or too deeply nested text gives a discarded value (is_discarded()).
// Every module parses outside JSON through this, never with nlohmann::json::parse directly.
nlohmann::json parse_json(std::string_view text);

// Whether a Host header value names this machine's loopback ("127.0.0.1:8080", "localhost",
// "[::1]:80").
bool loopback_host_header(const std::string& host);

using Registrar = std::function<void(httplib::Server&, const Options&)>;

struct Module {
  const char* name;
  Registrar registrar;
};

std::vector<Module>& modules();

struct Registration {
  Registration(const char* name, Registrar r) { modules().push_back({name, std::move(r)}); }
};

#define KIV_STANDIN_MODULE(ident, name, fn) \
  static ::kiv::standin::Registration kiv_standin_module_##ident(name, fn)

}  // namespace kiv::standin
