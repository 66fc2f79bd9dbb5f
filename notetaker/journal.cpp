/*
 * Keeps a crash-resistant record of note-taker sessions on disk, one directory per session under a
 * root that is looked up once. open() makes a session current and append() then adds its lines to
 * lines.jsonl, while the session's record and its segments are small JSON files replaced as a
 * whole. list() reads everything back, merging the rows of each line and skipping what cannot be
 * parsed. One mutex guards the shared state, the current session and the open descriptors, and the
 * methods ending in _locked expect the caller to hold it. Session ids are mapped to directory
 * names, so changes first check that the directory does not belong to another id.
 */
#include "notetaker/journal.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "notetaker/platform/system.h"

namespace kiv::notetaker {
namespace fs = std::filesystem;

namespace {

// Counted in characters of the id. Each gives one ASCII byte of output, so a directory name is at
// most 120 bytes long.
constexpr size_t kMaxNameChars = 120;
// The least time between two written drafts of the same line; finals are not held back.
constexpr auto kDraftInterval = std::chrono::milliseconds(1500);

double wall_ms_now() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A missing or malformed number in a damaged record reads as 0, so recovery can go on.
std::int64_t as_i64_or_0(const Json& v) { return whole_i64(v).value_or(0); }

// Reads a whole file; nullopt when it cannot be opened.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // A read error halfway gives nothing instead of a cut-off text. An empty file gives an empty
  // string.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// A JSON object read from a file, or nullopt when missing, unreadable or not an object.
std::optional<Json> read_object(const fs::path& p) {
  auto text = read_text(p);
  if (!text) return std::nullopt;
  Json v = parse_bounded(*text);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// The id a session directory's record names, when the record exists and names one.
std::optional<std::string> recorded_id(const fs::path& dir);

bool write_all(int fd, const std::string& data) { return os::write_all(fd, data.data(), data.size()); }
using os::make_private_dirs;
using os::sync_dir;

fs::path part_path(const fs::path& dir, std::int64_t n) {
  return dir / ("lines.part" + std::to_string(n) + ".jsonl");
}

// Numbers N of the part files "lines.partN.jsonl" present in dir.
std::set<std::int64_t> existing_parts(const fs::path& dir) {
  std::set<std::int64_t> out;
  // With an error code the iterator does not throw: a missing directory simply gives an empty set.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    const std::string pre = "lines.part", post = ".jsonl";
    if (name.size() <= pre.size() + post.size() || name.rfind(pre, 0) != 0 ||
        name.compare(name.size() - post.size(), post.size(), post) != 0)
      continue;
    std::string digits = name.substr(pre.size(), name.size() - pre.size() - post.size());
    // Eighteen digits fit a signed 64-bit number, so std::stoll below cannot overflow.
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // "lines.part07.jsonl" would be read as 7, for which part_path() names a different file, so
    // leading zeros are refused.
    if (digits.size() > 1 && digits[0] == '0') continue;
    out.insert(std::stoll(digits));
  }
  return out;
}

// Lines of one journal text: complete JSON object lines with a whole-number id and a string side,
// merged by line key (a draft never replaces a final), sorted by atMs then id.
std::vector<Json> recover_lines(const std::string& text, bool current) {
  // Remembers the order in which keys first appeared, which the map does not keep; the stable sort
  // below falls back on it for ties.
  std::vector<std::string> order;
  std::map<std::string, Json> held;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last row counts even without a newline. If a crash cut it short it does not parse, and
    // only that row is lost.
    if (end == std::string::npos) end = text.size();
    std::string_view row(text.data() + start, end - start);
    start = end + 1;
    if (row.empty()) continue;
    Json rec = parse_bounded(row);
    if (rec.is_discarded() || !rec.is_object()) continue;
    auto id_it = rec.find("id");
    auto side_it = rec.find("side");
    if (id_it == rec.end() || !whole_i64(*id_it) || side_it == rec.end() || !side_it->is_string())
      continue;
    std::string key = side_it->get<std::string>() + "-" + std::to_string(*whole_i64(*id_it));
    auto h = held.find(key);
    if (h == held.end()) {
      order.push_back(key);
      held.emplace(key, std::move(rec));
      continue;
    }
    auto final_of = [](const Json& r) {
      auto f = r.find("final");
      return f != r.end() && f->is_boolean() && f->get<bool>();
    };
    // The newest row wins, except over a final: of draft, final, late draft the final is kept,
    // while of two drafts the second is.
    if (final_of(h->second) && !final_of(rec)) continue;
    h->second = std::move(rec);
  }
  std::vector<Json> out;
  out.reserve(order.size());
  for (const auto& key : order) {
    const Json& r = held[key];
    Json line;
    line["id"] = r["id"];
    line["side"] = r["side"];
    auto t = r.find("text");
    line["text"] = t != r.end() ? *t : Json("");
    auto a = r.find("atMs");
    line["atMs"] = a != r.end() ? *a : Json(0);
    // No more recognition will come for these rows, so a draft left without its final is returned
    // as the finished text.
    line["final"] = true;
    line["current"] = current;
    out.push_back(std::move(line));
  }
  // Two sides can have lines with the same time and id; the stable sort leaves those in the order
  // they were first written.
  std::stable_sort(out.begin(), out.end(), [](const Json& x, const Json& y) {
    auto ax = as_i64_or_0(x["atMs"]), ay = as_i64_or_0(y["atMs"]);
    if (ax != ay) return ax < ay;
    return as_i64_or_0(x["id"]) < as_i64_or_0(y["id"]);
  });
  return out;
}

std::optional<std::string> recorded_id(const fs::path& dir) {
  auto rec = read_object(dir / "session.json");
  if (!rec) return std::nullopt;
  auto sid = rec->find("session_id");
  if (sid == rec->end() || !sid->is_string()) return std::nullopt;
  return sid->get<std::string>();
}

// Different ids can share a directory ("call.42" and "call_42"): a request for one must never
// change or delete the journal of the other.
bool owned_by_other(const fs::path& dir, const std::string& session_id) {
  // A directory without a readable record, or whose record names no id, belongs to nobody and may
  // be used.
  auto id = recorded_id(dir);
  return id && *id != session_id;
}

}  // namespace

// Maps an id to a single path component of ASCII letters, digits, "-" and "_", so it can hold no
// separator and no "..". Different ids can meet in one name, which is why callers check
// owned_by_other(). An empty id gives an empty name.
std::string journal_dir_name(const std::string& id) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < id.size() && chars < kMaxNameChars; ++chars) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One non-ASCII character: a whole UTF-8 sequence, or a single stray byte.
    size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the id is taken byte by byte: E2 82 at the end gives two
    // underscores, where the complete E2 82 AC gives one.
    if (i + len > id.size()) len = 1;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(id[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    out.push_back('_');
    i += len;
  }
  return out;
}

// Writes a temporary file beside the target and renames it over it, so a reader finds either the
// old content or the new, not half of one. On failure the target keeps its old content and the
// temporary file is removed.
bool atomic_write_json(const fs::path& target, const Json& value) {
  make_private_dirs(target.parent_path());
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  std::string name = target.filename().string();
  if (name.empty()) name = "f";
  // A name nobody can guess ahead, created only if it does not exist yet.
  fs::path tmp;
  int fd = -1;
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // If a name is taken or the file cannot be created, another random number is tried, up to eight
  // times.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = target.parent_path() / ("." + name + "." + std::to_string(os::process_id()) + "." + std::to_string(ns) + "." +
                                  std::to_string(random()) + ".tmp");
    fd = os::open_for_writing(tmp, os::OpenMode::CreateNew);
  }
  if (fd < 0) return false;
  // The data reaches the disk before the rename does, and the rename before we report success.
  bool ok = write_all(fd, dump_compact(value)) && os::sync(fd);
  // close() stands first so that it runs even after a failed write; its own failure counts as
  // well.
  ok = os::close(fd) && ok;
  if (ok) ok = os::replace_file(tmp, target);
  if (!ok) os::remove_file(tmp);
  if (ok) sync_dir(target.parent_path());
  return ok;
}

Journal::Journal(std::function<fs::path()> root_resolver, std::function<Clock::time_point()> now)
    : root_resolver_(std::move(root_resolver)), now_(std::move(now)) {}

Journal::~Journal() {
  for (auto& [id, fd] : files_) os::close(fd);
}

fs::path Journal::root_locked() {
  // Resolved on first use and then kept, so the root stays the same for the life of this object.
  if (!root_) root_ = root_resolver_();
  return *root_;
}

fs::path Journal::root() {
  std::lock_guard lock(mu_);
  return root_locked();
}

std::optional<std::string> Journal::current_session() {
  std::lock_guard lock(mu_);
  return current_;
}

std::optional<fs::path> Journal::session_dir_locked(const std::string& session_id) {
  std::string name = journal_dir_name(session_id);
  // An empty name would be the journal root itself.
  if (name.empty()) return std::nullopt;
  return root_locked() / name;
}

void Journal::close_file_locked(const std::string& session_id) {
  auto it = files_.find(session_id);
  if (it == files_.end()) return;
  os::close(it->second);
  files_.erase(it);
}

bool Journal::open(const std::string& session_id, const Json& meta) {
  std::lock_guard lock(mu_);
  auto dir = session_dir_locked(session_id);
  // An id that maps onto another session's folder must not take its record over.
  if (!dir || owned_by_other(*dir, session_id)) return false;
  // Has to be read before current_ changes: opening the session that is already current keeps its
  // lines file, while any other open sets an existing one aside.
  const bool was_current = current_ == session_id;
  current_ = session_id;
  // Line keys can repeat in a new run, and the old times would hold back its first drafts.
  draft_written_.clear();

  // Starts from the existing record, so fields set by earlier marks are kept apart from those
  // changed below.
  Json record = read_object(*dir / "session.json").value_or(Json::object());
  std::error_code ec;
  // The engine numbers its lines from 0 again in each run. Lines of an earlier run therefore move
  // to a part file; in one file, rows with the same side and id would be merged.
  if (!was_current && fs::exists(*dir / "lines.jsonl", ec)) {
    // A descriptor follows its file through a rename, so left open it would send new lines into
    // the part file.
    close_file_locked(session_id);
    std::int64_t parts = std::max<std::int64_t>(0, as_i64_or_0(record.value("parts", Json())));
    // Never overwrite an existing part file (its count may have been lost with session.json):
    // take the next free number instead, so no lines are lost.
    auto present = existing_parts(*dir);
    // With 2 parts recorded and lines.part3.jsonl already there, 3 is passed over and 4 is used.
    // The recorded count becomes 4, so list() reads part 3 as well. The limit checks keep the
    // number from overflowing.
    std::int64_t n = parts < std::numeric_limits<std::int64_t>::max() ? parts + 1 : parts;
    while (present.count(n) && n < std::numeric_limits<std::int64_t>::max()) ++n;
    // If the rename fails, lines.jsonl stays where it is, the count is unchanged and new lines are
    // added after the old ones.
    if (!present.count(n) && os::replace_file(*dir / "lines.jsonl", part_path(*dir, n))) {
      record["parts"] = n;
      sync_dir(*dir);
    }
  }
  // A session opened again is running again, so the marks of its earlier end go.
  record.erase("cut_off_hold");
  record.erase("stopped");
  record["session_id"] = session_id;
  record["meta"] = meta;
  // Keeps the time of the first opening when a session is resumed.
  if (!record.contains("at")) record["at"] = wall_ms_now();
  atomic_write_json(*dir / "session.json", record);
  return true;
}

bool Journal::segment(const std::string& session_id, std::int64_t seq, const std::string& text,
                      std::int64_t at_ms) {
  std::lock_guard lock(mu_);
  auto dir = session_dir_locked(session_id);
  if (!dir || owned_by_other(*dir, session_id)) return false;
  Json rec{{"acked", false}, {"at_ms", at_ms}, {"kind", "transcript"},
           {"seq", seq},     {"session_id", session_id}, {"text", text}};
  // One file per number, so ack() can rewrite one segment without touching the others. Sending the
  // same number again replaces the file and makes it unacknowledged.
  atomic_write_json(*dir / "segments" / (std::to_string(seq) + ".json"), rec);
  return true;
}

bool Journal::ack(const std::string& session_id, std::int64_t seq) {
  std::lock_guard lock(mu_);
  auto dir = session_dir_locked(session_id);
  if (!dir || owned_by_other(*dir, session_id)) return false;
  fs::path file = *dir / "segments" / (std::to_string(seq) + ".json");
  // A segment that is not there, or cannot be read, is no failure: there is nothing to mark and
  // the answer is still true.
  if (auto rec = read_object(file)) {
    auto sid = rec->find("session_id");
    if (sid != rec->end() && sid->is_string() && sid->get<std::string>() != session_id) return false;
    (*rec)["acked"] = true;
    atomic_write_json(file, *rec);
  }
  return true;
}

bool Journal::mark_locked(const std::string& session_id, const Json& patch) {
  auto dir = session_dir_locked(session_id);
  if (!dir || owned_by_other(*dir, session_id)) return false;
  // A mark never creates a record.
  if (auto rec = read_object(*dir / "session.json")) {
    // Only top-level keys are merged, and a null in the patch is stored as null; it does not
    // remove the key.
    for (auto it = patch.begin(); it != patch.end(); ++it) (*rec)[it.key()] = it.value();
    atomic_write_json(*dir / "session.json", *rec);
  }
  return true;
}

bool Journal::mark(const std::string& session_id, const Json& patch) {
  std::lock_guard lock(mu_);
  return mark_locked(session_id, patch);
}

bool Journal::stop(const std::string& session_id) {
  {
    std::lock_guard lock(mu_);
    if (!mark_locked(session_id, Json{{"stopped", true}, {"stopped_at", wall_ms_now()}})) return false;
  }
  std::lock_guard lock(mu_);
  // The lock was released in between, so another thread may have opened a different session, which
  // must stay current. With none current, append() drops its lines.
  if (current_ == session_id) current_.reset();
  return true;
}

bool Journal::done(const std::string& session_id) {
  std::lock_guard lock(mu_);
  auto dir = session_dir_locked(session_id);
  if (!dir || owned_by_other(*dir, session_id)) return false;
  // Closed and forgotten before the directory goes; otherwise a session opened later under this id
  // would write into the deleted file.
  close_file_locked(session_id);
  std::error_code ec;
  fs::remove_all(*dir, ec);
  sync_dir(dir->parent_path());
  if (current_ == session_id) current_.reset();
  return true;
}

// Adds a line to the current session's file, which is opened at the first line and kept open. A
// draft and its final become separate rows, and recover_lines() merges them when reading.
void Journal::append(const TranscriptLine& line) {
  std::lock_guard lock(mu_);
  if (!current_) return;
  const std::string key = line.key();
  if (line.final) {
    // A final is written whatever the interval says, and its key needs no more tracking.
    draft_written_.erase(key);
  } else {
    auto now = now_();
    auto it = draft_written_.find(key);
    // With a draft written at 0 ms, one at 1000 ms is skipped and one at 1600 ms is written. The
    // interval runs from the last draft written, not from the last one offered.
    if (it != draft_written_.end() && now - it->second < kDraftInterval) return;
    draft_written_[key] = now;
  }
  auto fit = files_.find(*current_);
  int fd;
  if (fit != files_.end()) {
    fd = fit->second;
  } else {
    auto dir = session_dir_locked(*current_);
    if (!dir) return;
    make_private_dirs(*dir);
    fd = os::open_for_writing(*dir / "lines.jsonl", os::OpenMode::Append);
    // The line is dropped, and as no descriptor is stored the next one tries to open the file
    // again.
    if (fd < 0) return;
    files_[*current_] = fd;
    // The file's entry in its directory must survive a crash as well as the lines in it.
    sync_dir(*dir);
  }
  // One write per record, so a crash leaves at most this record cut short.
  if (write_all(fd, dump_compact(line.to_json()) + "\n")) os::sync(fd);
}

void Journal::sync() {
  std::lock_guard lock(mu_);
  // Covers sessions already stopped too, since stop() leaves their descriptor in the map.
  for (auto& [id, fd] : files_) os::sync(fd);
}

Json Journal::list(bool running) {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  std::error_code ec;
  fs::path root = root_locked();
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dec;
    // Links are skipped, so the listing does not follow one out of the root.
    if (!it->is_directory(dec) || it->is_symlink(dec)) continue;
    const fs::path dir = it->path();
    auto rec = read_object(dir / "session.json");
    if (!rec) continue;
    auto sid = rec->find("session_id");
    if (sid == rec->end() || !sid->is_string()) continue;

    Json lines = Json::array();
    std::int64_t parts = as_i64_or_0(rec->value("parts", Json()));
    // Only part files that exist can contribute lines; walking 1..parts blindly could take forever.
    for (std::int64_t n : existing_parts(dir)) {
      // Numbers above the recorded count are left out until an open() raises it.
      if (n < 1 || n > parts) continue;
      for (auto& l : recover_lines(read_text(part_path(dir, n)).value_or(""), false))
        lines.push_back(std::move(l));
    }
    // Comes after the parts, which the set gives in rising order, so lines are grouped by run,
    // oldest first. A missing file adds none.
    for (auto& l : recover_lines(read_text(dir / "lines.jsonl").value_or(""), true))
      lines.push_back(std::move(l));

    std::vector<Json> segs;
    std::error_code sec;
    for (fs::directory_iterator s(dir / "segments", sec), send; !sec && s != send; s.increment(sec)) {
      if (s->path().extension() != ".json") continue;
      auto seg = read_object(s->path());
      if (!seg) continue;
      auto acked = seg->find("acked");
      // Only a real true counts as acknowledged; a missing or odd value leaves the segment in the
      // list, so that it is not lost.
      if (acked != seg->end() && acked->is_boolean() && acked->get<bool>()) continue;
      segs.push_back(std::move(*seg));
    }
    // Directory order is arbitrary, and sorting by name would put 10 before 2, so the numbers are
    // compared.
    std::stable_sort(segs.begin(), segs.end(), [](const Json& a, const Json& b) {
      return as_i64_or_0(a.value("seq", Json())) < as_i64_or_0(b.value("seq", Json()));
    });
    Json unacked = Json::array();
    for (const auto& s : segs)
      unacked.push_back(Json{{"seq", s.contains("seq") ? s["seq"] : Json(0)},
                             {"text", s.contains("text") ? s["text"] : Json("")},
                             {"atMs", s.contains("at_ms") ? s["at_ms"] : Json(0)}});

    auto flag = [&](const char* k) {
      auto f = rec->find(k);
      return f != rec->end() && f->is_boolean() && f->get<bool>();
    };
    auto or_null = [&](const char* k) { return rec->contains(k) ? (*rec)[k] : Json(nullptr); };
    std::string session_id = sid->get<std::string>();
    // Several fields get other names here than on disk: last_draft becomes "draft" and
    // cut_off_hold "hold". A session is "live" only if the caller says one is running and this is
    // the current one.
    out.push_back(Json{{"sessionId", session_id},
                       {"meta", or_null("meta")},
                       {"at", rec->contains("at") ? (*rec)["at"] : Json(0)},
                       {"stopped", flag("stopped")},
                       {"ended", flag("ended")},
                       {"draft", or_null("last_draft")},
                       {"hold", or_null("cut_off_hold")},
                       {"live", running && current_ == session_id},
                       {"lines", std::move(lines)},
                       {"unacked", std::move(unacked)}});
  }
  return out;
}

}  // namespace kiv::notetaker
