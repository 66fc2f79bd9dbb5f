// The session journal: every note-taking session on disk, crash-safe, until the page marks it done.
//
// Layout under the root ("<data dir>/Notetaker"), one directory per session:
//   session.json            the session record (atomic writes)
//   lines.jsonl             transcript lines of the current part (append, forced to disk per record)
//   lines.partN.jsonl       earlier parts, archived on re-open
//   segments/<seq>.json     segments the page delivers to its server (atomic writes)
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "notetaker/json.h"
#include "notetaker/types.h"

namespace kiv::notetaker {

// The directory name made from a session id: its first 120 characters (a non-ASCII character counts
// as one), ASCII letters, digits and "-" kept, everything else "_". Invalid UTF-8 bytes count as one
// character each.
std::string journal_dir_name(const std::string& session_id);

// Writes JSON text to `target` through a temporary file in the same directory that is forced to
// disk and renamed over it. On failure the old file stays and the temporary file is removed.
bool atomic_write_json(const std::filesystem::path& target, const Json& value);

class Journal {
 public:
  using Clock = std::chrono::steady_clock;

  // root_resolver is called once, at the first use of the journal.
  explicit Journal(std::function<std::filesystem::path()> root_resolver,
                   std::function<Clock::time_point()> now = Clock::now);
  ~Journal();

  // Each returns false only when the session id gives no proper directory name; file errors are
  // swallowed.
  bool open(const std::string& session_id, const Json& meta);
  bool segment(const std::string& session_id, std::int64_t seq, const std::string& text,
               std::int64_t at_ms);
  bool ack(const std::string& session_id, std::int64_t seq);
  bool mark(const std::string& session_id, const Json& patch);
  bool stop(const std::string& session_id);
  bool done(const std::string& session_id);

  // Appends a line of the current session (drafts throttled); nothing when no session is current.
  void append(const TranscriptLine& line);
  // Forces every cached line file to disk.
  void sync();
  // One entry per session directory; `running` tells whether a note-taker session runs.
  Json list(bool running);

  std::filesystem::path root();
  std::optional<std::string> current_session();

 private:
  std::filesystem::path root_locked();
  std::optional<std::filesystem::path> session_dir_locked(const std::string& session_id);
  void close_file_locked(const std::string& session_id);
  bool mark_locked(const std::string& session_id, const Json& patch);

  std::mutex mu_;
  std::function<std::filesystem::path()> root_resolver_;
  std::function<Clock::time_point()> now_;
  std::optional<std::filesystem::path> root_;
  std::optional<std::string> current_;
  std::map<std::string, int> files_;  // session id -> open fd of its lines.jsonl
  std::map<std::string, Clock::time_point> draft_written_;
};

}  // namespace kiv::notetaker
