// The stand-in's area registry. Each area (auth/, crm/, notetaker/, models/, updates/, health/)
// registers its routes with KIV_STANDIN_MODULE from its routes.cpp; main.cpp knows none of them by
// name. See tools/standin/README.md for what the core promises and how an area adds a route.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/standin/core/json.h"

namespace kiv::standin {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                                  // 0: any free port
  std::filesystem::path data_dir;                // where areas keep their state
  std::filesystem::path static_dir;              // served at "/" when set
  std::map<std::string, std::string> settings;   // --set key=value, read by areas
  std::string setting(const std::string& key, const std::string& fallback = {}) const {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
};

// Limits the server core applies to every route, whichever area registers it: request bodies
// above kMaxBodyBytes get 413, a client that stops sending is dropped after kReadTimeoutSeconds,
// and a Host header that is not a loopback name or address gets 421 (a page on another site
// reaching loopback through DNS rebinding sends its own host name).
inline constexpr std::size_t kMaxBodyBytes = 1u << 20;
inline constexpr int kReadTimeoutSeconds = 10;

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
