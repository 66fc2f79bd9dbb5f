// The speech model store: the catalogue, the ready rule, status records and the download routine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notetaker/events.h"
#include "notetaker/json.h"

namespace kiv::notetaker {

struct ModelEntry {
  std::string name;    // "base.en-q8_0"
  std::string file;    // "ggml-base.en-q8_0.bin"
  std::uint64_t size;  // exact size in bytes
  std::string url;     // where to download it
  std::string sha256;  // 64 lower-case hex digits
};

// The compiled-in catalogue (config/model_catalog.h); the first row is the default model.
const std::vector<ModelEntry>& builtin_catalog();
// A catalogue from JSON: a list of {name, file, size, url, sha256}. Throws std::runtime_error with
// a readable text on a malformed list.
std::vector<ModelEntry> catalog_from_json(const Json& rows);

inline constexpr const char* kCatchUpModel = "tiny.en-q5_1";

// SHA-256 of a whole file, read in blocks of 1 MiB, as 64 lower-case hex digits. Throws
// std::runtime_error, whose text is the system's reason, when the file cannot be opened or read.
std::string sha256_of_file(const std::filesystem::path& file);

// Time as the download routine sees it: the 250 ms lock polls, the 1, 2 and 4 s waits between
// attempts and the pacing of progress reports. Tests replace it so that nothing waits for real.
struct ModelClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits `d`; returns early once *cancel is set (cancel may be null).
  std::function<void(std::chrono::milliseconds d, const std::atomic<bool>* cancel)> sleep;

  static ModelClock system();
};

struct ModelStoreSettings {
  ModelClock clock = ModelClock::system();
  // Bounds connecting to the server.
  std::chrono::seconds connect_timeout{20};
  // A request fails when no byte arrives for this long: it bounds the wait for the response head
  // and catches a stalled body, but never cuts off a long transfer that keeps moving.
  std::chrono::seconds stall_timeout{30};
  // Starts the "modelFetch" download thread; may throw std::system_error like std::thread does.
  // Unset: a detached std::thread.
  std::function<void(std::function<void()>)> spawn;
};

// What the "modelFetch" path tells about its download.
struct DownloadState {
  bool active = false;
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
};

class ModelStore {
 public:
  // models_dir is asked each time the store needs the directory. session_occupied tells whether a
  // session holds the session slot (for the "downloading" status of an engine download).
  ModelStore(std::vector<ModelEntry> catalog, std::function<std::filesystem::path()> models_dir,
             EventHub& events, std::function<bool()> session_occupied,
             ModelStoreSettings settings = {});
  ~ModelStore();
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

  // Exact, case-sensitive name; anything else (or not a string) is the default row.
  const ModelEntry& resolve(const Json& name) const;
  const ModelEntry* find(const std::string& name) const;
  // F exists with the row's size and F.sha256 holds the row's digest. Never reads the model.
  bool is_ready(const ModelEntry& row) const;
  std::filesystem::path models_dir() const { return models_dir_(); }
  std::filesystem::path path_of(const ModelEntry& row) const { return models_dir() / row.file; }

  // The ModelStatus record: name, state, bytes, total, sizeBytes.
  Json status(const ModelEntry& row) const;
  // "modelFetch": {"ok": true, "state": "ready"|"downloading"}; {"ok": false, "reason": ...} when
  // the download thread cannot be started.
  Json fetch(const ModelEntry& row);
  DownloadState download_state() const;
  // Fetches a model quietly (no events, no DownloadState) on a thread of the store's own with the
  // given name; failures are silent. The store waits for (and cancels) it when it is destroyed.
  void fetch_quietly(const ModelEntry& row, const std::string& thread_name);

  struct DownloadOptions {
    bool events = false;
    bool reporting = false;
    const std::atomic<bool>* cancel = nullptr;
  };
  // The download routine. Returns nothing on success, else the error text ("cancelled", ...).
  std::optional<std::string> download(const ModelEntry& row, DownloadOptions opts);

  // Waits (bounded) for the store's own "modelFetch" threads, for orderly shutdown in tests.
  void join_fetch_thread_for_tests();

  // The one process-wide download lock: whoever holds it may write into a models directory.
  static std::mutex& download_lock();

 private:
  struct Impl;
  std::vector<ModelEntry> catalog_;
  std::function<std::filesystem::path()> models_dir_;
  EventHub& events_;
  std::function<bool()> session_occupied_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::notetaker
