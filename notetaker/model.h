// The speech model store: the catalogue, the ready rule, status records and the download routine.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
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

class ModelStore {
 public:
  // models_dir is asked each time the store needs the directory. session_occupied tells whether a
  // session holds the session slot (for the "downloading" status of an engine download).
  ModelStore(std::vector<ModelEntry> catalog, std::function<std::filesystem::path()> models_dir,
             EventHub& events, std::function<bool()> session_occupied);
  ~ModelStore();

  // Exact, case-sensitive name; anything else (or not a string) is the default row.
  const ModelEntry& resolve(const Json& name) const;
  const ModelEntry* find(const std::string& name) const;
  bool is_ready(const ModelEntry& row) const;
  std::filesystem::path models_dir() const { return models_dir_(); }
  std::filesystem::path path_of(const ModelEntry& row) const { return models_dir() / row.file; }

  // The ModelStatus record: name, state, bytes, total, sizeBytes.
  Json status(const ModelEntry& row) const;
  // "modelFetch": {"ok": true, "state": "ready"|"downloading"}.
  Json fetch(const ModelEntry& row);

  struct DownloadOptions {
    bool events = false;
    bool reporting = false;
    const std::atomic<bool>* cancel = nullptr;
  };
  // The download routine. Returns nothing on success, else the error text ("cancelled", ...).
  std::optional<std::string> download(const ModelEntry& row, DownloadOptions opts);

  // Waits (bounded) for the store's own "modelFetch" thread, for orderly shutdown in tests.
  void join_fetch_thread_for_tests();

 private:
  struct Impl;
  std::vector<ModelEntry> catalog_;
  std::function<std::filesystem::path()> models_dir_;
  EventHub& events_;
  std::function<bool()> session_occupied_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::notetaker
