// kiv-standin: serves, on a loopback address only, what the outside services would serve.
// Usage: kiv-standin [--port N] [--host 127.0.0.1] [--data DIR] [--static DIR] [--seed demo|bench]
//                    [--set key=value]...
// Prints "listening on http://HOST:PORT" on standard output once it accepts connections.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>

#include "tools/standin/core/guard.h"
#include "tools/standin/core/reply.h"
#include "tools/standin/core/server.h"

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

bool is_loopback_address(const std::string& host) {
  return kiv::standin::loopback_host_header(host.find(':') != std::string::npos ? "[" + host + "]" : host);
}

// The user's own data folder for the stand-in: $XDG_DATA_HOME/kiv-standin, else
// ~/.local/share/kiv-standin. Never the shared temporary folder, where another user could plant
// a folder (and a signing key) first.
std::filesystem::path default_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x) / "kiv-standin";
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h) / ".local/share/kiv-standin";
  return {};
}

// Creates the data folder 0700 when missing; refuses one that is not a real directory, belongs to
// someone else, or that others may write to. Empty on success, else the reason.
std::string secure_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "can't create the data folder " + dir.string() + ": " + std::strerror(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "can't read the data folder " + dir.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "the data folder " + dir.string() + " is not a directory";
  if (st.st_uid != ::geteuid())
    return "the data folder " + dir.string() + " belongs to another user; choose a folder of your own with --data";
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return "the data folder " + dir.string() + " can be written by other users; make it private (chmod 700) or choose another";
  return {};
}

long long number_setting(const kiv::standin::Options& opt, const char* key, long long fallback) {
  const std::string v = opt.setting(key);
  char* end = nullptr;
  long long n = v.empty() ? fallback : std::strtoll(v.c_str(), &end, 10);
  return (v.empty() || (end && *end == '\0')) && n > 0 ? n : fallback;
}

// The guard's limits; the http.* settings exist so tests can reach them quickly.
kiv::standin::GuardLimits limits_from(const kiv::standin::Options& opt) {
  kiv::standin::GuardLimits l;
  l.request_deadline = std::chrono::milliseconds(number_setting(opt, "http.request_deadline_ms", l.request_deadline.count()));
  l.max_connections = static_cast<int>(number_setting(opt, "http.max_connections", l.max_connections));
  l.max_connections_per_peer = static_cast<int>(number_setting(opt, "http.max_connections_per_peer", l.max_connections_per_peer));
  l.default_max_body = kiv::standin::kMaxBodyBytes;
  return l;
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
  if (!is_loopback_address(opt.host)) usage("the stand-in listens on loopback addresses only");
  if (opt.data_dir.empty()) opt.data_dir = default_data_dir();
  if (opt.data_dir.empty()) usage("no HOME to keep data in: give --data DIR");
  if (std::string why = secure_data_dir(opt.data_dir); !why.empty()) {
    std::fprintf(stderr, "kiv-standin: %s\n", why.c_str());
    return 1;
  }
  ::umask(077);  // whatever a module writes in it is the user's alone

  kiv::standin::GuardedServer server(limits_from(opt));
  server.set_read_timeout(kiv::standin::kReadTimeoutSeconds, 0);
  server.set_keep_alive_timeout(5);
  server.set_pre_routing_handler([&server](const httplib::Request& req, httplib::Response& res) {
    using Answer = httplib::Server::HandlerResponse;
    if (!kiv::standin::loopback_host_header(req.get_header_value("Host"))) {
      res.status = 421;
      res.set_content("this server answers to loopback host names only", "text/plain");
      return Answer::Handled;
    }
    // The HTTP library holds a chunked body whole before it applies the size bound, so such
    // bodies are refused unread (pages and our clients always send a Content-Length).
    if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
      res.status = 411;
      res.set_header("Connection", "close");
      kiv::standin::close_after_this_request();
      res.set_content("send the body with a Content-Length", "text/plain");
      return Answer::Handled;
    }
    // The route's body limit, checked against the declared length before the body is read.
    if (req.has_header("Content-Length")) {
      const std::string n = req.get_header_value("Content-Length");
      char* end = nullptr;
      unsigned long long length = std::strtoull(n.c_str(), &end, 10);
      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || length > server.body_limit(req.path)) {
        const bool bad = n.empty() || n.find_first_not_of("0123456789") != std::string::npos;
        res.set_header("Connection", "close");
        kiv::standin::close_after_this_request(bad ? 0 : static_cast<std::size_t>(length));
        kiv::standin::send_error(res, bad ? 400 : 413, bad ? "The request's length is not a number." : "The request is too large.");
        return Answer::Handled;
      }
    }
    return Answer::Unhandled;
  });
  // A fault no area caught: logged here, answered without its text (cpp-httplib would otherwise
  // put the exception's message in a response header).
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kiv-standin: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "kiv-standin: %s %s: unknown fault\n", req.method.c_str(), req.path.c_str());
    }
    res.headers.clear();
    kiv::standin::send_error(res, 500, "The server could not do that just now.");
  });
  for (auto& m : kiv::standin::modules()) m.registrar(server, opt);
  if (!opt.static_dir.empty() && !server.set_mount_point("/", opt.static_dir.string()))
    usage("can't serve " + opt.static_dir.string());

  // Address reuse only: the library's default also sets port sharing, with which a second stand-in
  // on a taken port starts anyway and the kernel splits the connections between the two.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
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
