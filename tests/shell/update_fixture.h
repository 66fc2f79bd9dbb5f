// Helpers of the update tests: keys and signatures made with the minisign tool at test time,
// packages made with tar, and kiv-standin serving the feed and the packages on loopback.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/base64.h"
#include "platform/lazy_curl.h"

namespace kiv::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream is(p, std::ios::binary);
  std::stringstream ss;
  ss << is.rdbuf();
  return ss.str();
}

// Runs argv, returns its exit status (stdin from /dev/null, output to `log` when given).
inline int run(std::vector<std::string> args, const fs::path& log = "/dev/null") {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* in = freopen("/dev/null", "r", stdin);
    (void)in;
    FILE* out = freopen(log.c_str(), "a", stdout);
    (void)out;
    dup2(1, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

struct MinisignKeyFiles {
  fs::path pub, secret;
  std::string pub_b64() const { return framework::base64_encode(slurp(pub)); }
};

inline MinisignKeyFiles make_key(const fs::path& dir, const std::string& name) {
  MinisignKeyFiles k{dir / (name + ".pub"), dir / (name + ".key")};
  run({KIV_MINISIGN, "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.secret.string()});
  return k;
}

// The trusted comment a release is signed with: the package's file name and its version.
inline std::string release_comment(const fs::path& file, const std::string& version) {
  return "timestamp:1\tfile:" + file.filename().string() + " version:" + version;
}

// Base64 of the .minisig text for `file` with the trusted comment `trusted`; legacy: the plain
// "Ed" form instead of prehashed "ED".
inline std::string sign_with_comment(const fs::path& file, const MinisignKeyFiles& key, const std::string& trusted,
                                     bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {KIV_MINISIGN, "-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig.string(), "-t", trusted};
  if (legacy) args.push_back("-l");
  run(args);
  return framework::base64_encode(slurp(sig));
}

// `file` signed as release `version`, as the release step signs it.
inline std::string sign(const fs::path& file, const MinisignKeyFiles& key, const std::string& version, bool legacy = false) {
  return sign_with_comment(file, key, release_comment(file, version), legacy);
}

// A package: a gzip tar of `tree`'s contents.
inline void make_package(const fs::path& tree, const fs::path& out) {
  run({"tar", "-czf", out.string(), "-C", tree.string(), "."});
}

// A tree shaped like `cmake --install --prefix DIR` output, with `program` as bin/kiv-desk.
inline void make_installed_tree(const fs::path& dir, const fs::path& program) {
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "share/kiv-desk");
  fs::copy_file(program, dir / "bin/kiv-desk", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "bin/kiv-desk", fs::perms::owner_all);
  std::ofstream(dir / "share/kiv-desk/installed-copy") << "kiv-desk\n";
}

inline size_t on_body(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  return s * n;
}
inline std::string http_get(const std::string& url) {
  std::string body;
  CURL* c = kiv::libcurl::easy_init();
  kiv::libcurl::easy_setopt(c, CURLOPT_URL, url.c_str());
  kiv::libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  kiv::libcurl::easy_setopt(c, CURLOPT_WRITEDATA, &body);
  kiv::libcurl::easy_perform(c);
  kiv::libcurl::easy_cleanup(c);
  return body;
}

// kiv-standin with the update module on a free loopback port.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "packages");
    fs::path out = dir / "standin.out";
    pid_ = fork();
    if (pid_ == 0) {
      FILE* o = freopen(out.c_str(), "w", stdout);
      (void)o;
      std::string bin = std::string(KIV_BINARY_DIR) + "/tools/standin/kiv-standin";
      std::string data = (dir / "data").string(), set = "updates=" + dir.string();
      execl(bin.c_str(), bin.c_str(), "--port", "0", "--data", data.c_str(), "--set", set.c_str(), (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 300 && port_ == 0; ++i) {
      std::string s = slurp(out);
      auto p = s.find("127.0.0.1:");
      if (p != std::string::npos && s.find('\n', p) != std::string::npos) port_ = std::stoi(s.substr(p + 10));
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~UpdateServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return port_ != 0; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string feed_url() const { return origin() + "/kiv-desktop/latest.json"; }
  // Publishes `package` as version `version` with the given signature (base64 of the .minisig).
  void publish(const std::string& version, const fs::path& package, const std::string& signature) {
    fs::copy_file(package, dir_ / "packages" / package.filename(), fs::copy_options::overwrite_existing);
    nlohmann::json feed = {{"version", version},
                           {"notes", "Faster notes."},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", origin() + "/kiv-desktop/packages/" + package.filename().string()},
                               {"signature", signature}}}}}};
    write_feed(feed.dump());
  }
  void write_feed(const std::string& text) { std::ofstream(dir_ / "latest.json") << text; }
  nlohmann::json stats() const { return nlohmann::json::parse(http_get(origin() + "/kiv-desktop/stats"), nullptr, false); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kiv::testing
