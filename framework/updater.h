// The updater: reads the update feed, picks this platform's entry, compares versions, downloads the
// package and proves its minisign signature with the built-in key before handing it over.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/minisign.h"
#include "framework/semver.h"

namespace kiv::framework {

struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UpdateInfo {
  std::string version, notes, pub_date, url, signature;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order; may hold {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}
  std::string public_key;              // base64 of the minisign public key file
  std::string current_version;
  std::string target = "linux", arch = "x86_64", bundle_type = "tar";
  size_t max_feed_bytes = 1 << 20;
  size_t max_package_bytes = size_t(1) << 30;
  std::chrono::seconds feed_timeout{60}, package_timeout{1800};
  // Set to stop a transfer in flight (the program is ending).
  std::shared_ptr<std::atomic<bool>> cancel;
};

// 127.0.0.0/8, ::1 and "localhost": the only hosts plain http may reach.
bool is_loopback_host(const std::string& host);

class Updater {
 public:
  // Throws UpdateError when the configuration cannot be used (no endpoint, an endpoint that is not
  // an http(s) address, a bad key, a current version that is not a semantic version).
  explicit Updater(UpdaterConfig config);
  // The platform entry's name: "linux-x86_64".
  std::string platform() const { return config_.target + "-" + config_.arch; }
  // Asks the feed. Nullopt when it announces nothing newer. Throws UpdateError.
  std::optional<UpdateInfo> check();
  // Downloads the package and verifies it; returns its bytes only when the signature holds.
  // Throws UpdateError (the verifier's text when the signature fails).
  std::string download(const UpdateInfo& update);
  // Reads a feed document (exposed for tests). Throws UpdateError.
  std::optional<UpdateInfo> parse_feed(const std::string& body) const;

 private:
  std::string endpoint_url(const std::string& pattern) const;
  // The signature's trusted comment binds the release: "file:NAME version:X" (words separated by
  // spaces or tabs, other words such as minisign's timestamp allowed). NAME must be the package
  // address's last path segment and X the feed's version, newer than the running one.
  void check_signed_release(const std::string& trusted_comment, const UpdateInfo& update) const;
  UpdaterConfig config_;
  MinisignKey key_;
  SemVer current_;
};

}  // namespace kiv::framework
