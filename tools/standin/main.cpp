// kiv-standin: serves, on a loopback address only, what the outside services would serve.
// Usage: kiv-standin [--port N] [--host 127.0.0.1] [--data DIR] [--static DIR] [--seed demo|bench]
//                    [--set key=value]...
// Prints "listening on http://HOST:PORT" on standard output once it accepts connections.
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/standin/standin.h"

namespace kiv::standin {
std::vector<Module>& modules() {
  static std::vector<Module> list;
  return list;
}
}  // namespace kiv::standin

namespace {

httplib::Server* g_server = nullptr;

void on_signal(int) {
  if (g_server) g_server->stop();
}

bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

[[noreturn]] void usage(const std::string& what) {
  std::fprintf(stderr,
               "kiv-standin: %s\nusage: kiv-standin [--port N] [--host 127.0.0.1] [--data DIR] "
               "[--static DIR] [--seed demo|bench] [--set key=value]...\n",
               what.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  kiv::standin::Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--port") {
      opt.port = std::atoi(value().c_str());
    } else if (a == "--host") {
      opt.host = value();
    } else if (a == "--data") {
      opt.data_dir = value();
    } else if (a == "--static") {
      opt.static_dir = value();
    } else if (a == "--seed") {
      opt.settings["seed"] = value();  // read by the CRM module: demo or bench
    } else if (a == "--set") {
      std::string kv = value();
      auto eq = kv.find('=');
      if (eq == std::string::npos) usage("--set takes key=value");
      opt.settings[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else {
      usage("unknown argument \"" + a + "\"");
    }
  }
  // It stands in for outside services on this machine only.
  if (!is_loopback(opt.host)) usage("the stand-in listens on loopback addresses only");
  if (opt.data_dir.empty()) opt.data_dir = std::filesystem::temp_directory_path() / "kiv-standin";
  std::error_code ec;
  std::filesystem::create_directories(opt.data_dir, ec);

  httplib::Server server;
  for (auto& m : kiv::standin::modules()) m.registrar(server, opt);
  if (!opt.static_dir.empty() && !server.set_mount_point("/", opt.static_dir.string()))
    usage("can't serve " + opt.static_dir.string());

  int port = opt.port;
  if (port == 0) {
    port = server.bind_to_any_port(opt.host);
  } else if (!server.bind_to_port(opt.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "kiv-standin: can't listen on %s:%d\n", opt.host.c_str(), opt.port);
    return 1;
  }
  g_server = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("listening on http://%s:%d\n", opt.host.c_str(), port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
