// The stand-in server's module registry. Each module is one source file that registers its routes
// with KIV_STANDIN_MODULE; main.cpp knows none of them by name.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <httplib.h>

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
