// The speech model store. Downloads go through the platform's HTTP client and are proven with
// SHA-256; a model counts as ready only with its side file, so a ready check never reads the model
// itself.
#include "notetaker/model.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "config/model_catalog.h"
#include "notetaker/platform/crypto.h"
#include "notetaker/platform/http.h"
#include "notetaker/platform/system.h"

namespace kiv::notetaker {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBodyBlock = 64 * 1024;
constexpr std::size_t kHashBlock = 1024 * 1024;
constexpr auto kLockPoll = 250ms;
constexpr auto kReportEvery = 250ms;
constexpr int kAttempts = 3;

const std::string kCancelled = "cancelled";

fs::path with_suffix(const fs::path& p, const char* suffix) {
  fs::path out = p;
  out += suffix;  // appended to the native (on Windows UTF-16) text, so any path survives
  return out;
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

bool is_lower_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_set(const std::atomic<bool>* flag) { return flag && flag->load(); }

void write_side_file(const fs::path& model, const std::string& digest) {
  std::ofstream side(with_suffix(model, ".sha256"), std::ios::binary | std::ios::trunc);
  side << digest;
}

// One HTTP GET streamed into F.part. The body sink decides, on the first block, whether the
// answer resumes (206: append) or restarts (anything else: truncate).
struct Transfer {
  std::uint64_t size = 0;    // the model's size
  std::uint64_t offset = 0;  // what we asked to resume from
  fs::path part;
  const std::atomic<bool>* cancel = nullptr;
  long code = 0;  // the answer's status
  std::function<void(std::uint64_t)> report;
  std::function<Clock::time_point()> now;

  int fd = -1;
  std::uint64_t count = 0;
  Clock::time_point last_report{};
  std::optional<std::string> stopped_by;  // why a callback stopped the transfer

  ~Transfer() { close_part(); }

  void close_part() {
    if (fd >= 0) os::close(fd);
    fd = -1;
  }

  bool open_part() {
    if (code < 200 || code > 299) {
      stopped_by = "download failed: the server answered " + std::to_string(code);
      return false;
    }
    // Append only when we asked for a range and got one; any other success is the whole file.
    const bool resume = code == 206 && offset > 0;
    fd = os::open_for_writing(part, resume ? os::OpenMode::Append : os::OpenMode::Truncate);
    if (fd < 0) {
      stopped_by = os::error_text();
      return false;
    }
    count = resume ? offset : 0;
    report_now();
    return true;
  }

  void report_now() {
    last_report = now();
    report(count);
  }

  bool write_block(const char* data, std::size_t n) {
    if (fd < 0 && !open_part()) return false;
    if (is_set(cancel)) {
      stopped_by = kCancelled;
      return false;
    }
    if (!os::write_all(fd, data, n)) {
      stopped_by = "can't write the model: " + os::error_text();
      return false;
    }
    count += n;
    if (count > size) {
      close_part();
      std::error_code ec;
      fs::remove(part, ec);
      stopped_by = "the download was bigger than the model";
      return false;
    }
    if (now() - last_report >= kReportEvery) report_now();
    return true;
  }

};

}  // namespace

std::string sha256_of_file(const fs::path& file) {
  int fd = os::open_for_reading(file);
  if (fd < 0) throw std::runtime_error(os::error_text());
  Sha256 hash;
  std::vector<char> block(kHashBlock);
  for (;;) {
    const long long n = os::read_some(fd, block.data(), block.size());
    if (n < 0) {
      std::string e = os::error_text();
      os::close(fd);
      throw std::runtime_error(e);
    }
    if (n == 0) break;
    hash.update(block.data(), static_cast<std::size_t>(n));
  }
  os::close(fd);
  return hash.hex_digest();
}

ModelClock ModelClock::system() {
  ModelClock c;
  c.now = [] { return Clock::now(); };
  c.sleep = [](std::chrono::milliseconds d, const std::atomic<bool>* cancel) {
    const auto end = Clock::now() + d;
    // Short steps so that a cancelled wait ends promptly.
    while (!is_set(cancel)) {
      auto left = end - Clock::now();
      if (left <= Clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(left, 20ms));
    }
  };
  return c;
}

std::mutex& ModelStore::download_lock() {
  static std::mutex lock;
  return lock;
}

struct ModelStore::Impl {
  ModelStoreSettings settings;

  mutable std::mutex state_mu;
  DownloadState state;

  // "modelFetch" threads still running; the store waits for them before it goes away.
  std::mutex live_mu;
  std::condition_variable live_cv;
  int live = 0;
  std::atomic<bool> shutting_down{false};

  // Starts `body` on a thread the store waits for before it goes away. False (and nothing left
  // counted) when no thread could be started; `error` then holds the system's text.
  bool spawn_owned(std::function<void()> body, std::string* error = nullptr) {
    {
      std::lock_guard lock(live_mu);
      ++live;
    }
    try {
      settings.spawn([this, body = std::move(body)] {
        body();
        std::lock_guard lock(live_mu);
        --live;
        live_cv.notify_all();
      });
      return true;
    } catch (const std::system_error& e) {
      if (error) *error = e.code().message();
      std::lock_guard lock(live_mu);
      --live;
      live_cv.notify_all();
      return false;
    }
  }
};

const std::vector<ModelEntry>& builtin_catalog() {
  static const std::vector<ModelEntry> rows = [] {
    std::vector<ModelEntry> out;
    for (const auto& r : config::kModelCatalog)
      out.push_back(
          {r.name, r.file, r.size, std::string(config::kModelBaseUrl) + r.file, r.sha256});
    return out;
  }();
  return rows;
}

std::vector<ModelEntry> catalog_from_json(const Json& rows) {
  if (!rows.is_array() || rows.empty())
    throw std::runtime_error("the catalogue must be a non-empty list");
  std::vector<ModelEntry> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& r = rows[i];
    const std::string where = "row " + std::to_string(i + 1) + ": ";
    if (!r.is_object()) throw std::runtime_error(where + "each catalogue row must be an object");
    ModelEntry e;
    try {
      e = {r.at("name").get<std::string>(), r.at("file").get<std::string>(),
           r.at("size").get<std::uint64_t>(), r.at("url").get<std::string>(),
           r.at("sha256").get<std::string>()};
    } catch (const Json::exception& ex) {
      throw std::runtime_error(where + ex.what());
    }
    // A digest in another form could never match the side file, so the model would never be ready.
    if (!is_lower_hex64(e.sha256))
      throw std::runtime_error(where + "sha256 must be 64 lower-case hex digits");
    // The file name becomes a path inside the models directory.
    // A NUL would cut the name short in system calls ("..\u0000x" names the parent folder), and
    // other control characters have no place in a file name either.
    const bool control = std::any_of(e.file.begin(), e.file.end(), [](char ch) {
      const auto u = static_cast<unsigned char>(ch);
      return u < 0x20 || u == 0x7f;
    });
    if (e.file.empty() || e.file == "." || e.file == ".." || e.file.find('/') != std::string::npos ||
        e.file.find('\\') != std::string::npos || control)
      throw std::runtime_error(where + "file must be a plain file name");
    out.push_back(std::move(e));
  }
  return out;
}

ModelStore::ModelStore(std::vector<ModelEntry> catalog, std::function<fs::path()> models_dir,
                       EventHub& events, std::function<bool()> session_occupied,
                       ModelStoreSettings settings)
    : catalog_(std::move(catalog)),
      models_dir_(std::move(models_dir)),
      events_(events),
      session_occupied_(std::move(session_occupied)),
      impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  if (!impl_->settings.clock.now || !impl_->settings.clock.sleep)
    impl_->settings.clock = ModelClock::system();
  if (!impl_->settings.spawn)
    impl_->settings.spawn = [](std::function<void()> body) {
      std::thread(std::move(body)).detach();
    };
}

ModelStore::~ModelStore() {
  // Fetch threads use the store; make them give up and wait until they have.
  impl_->shutting_down = true;
  std::unique_lock lock(impl_->live_mu);
  impl_->live_cv.wait(lock, [&] { return impl_->live == 0; });
}

const ModelEntry* ModelStore::find(const std::string& name) const {
  for (const auto& r : catalog_)
    if (r.name == name) return &r;
  return nullptr;
}

const ModelEntry& ModelStore::resolve(const Json& name) const {
  if (name.is_string())
    if (const auto* r = find(name.get<std::string>())) return *r;
  return catalog_.front();
}

bool ModelStore::is_ready(const ModelEntry& row) const {
  std::error_code ec;
  fs::path f = path_of(row);
  auto size = fs::file_size(f, ec);
  if (ec || size != row.size) return false;
  std::ifstream side(with_suffix(f, ".sha256"), std::ios::binary);
  if (!side) return false;
  // The side file holds 64 digits; a little slack for white space, never a large read.
  std::string text(256, '\0');
  side.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(side.gcount()));
  const char* ws = " \t\r\n\v\f";
  auto b = text.find_first_not_of(ws), e = text.find_last_not_of(ws);
  return b != std::string::npos && text.compare(b, e - b + 1, row.sha256) == 0;
}

DownloadState ModelStore::download_state() const {
  std::lock_guard lock(impl_->state_mu);
  return impl_->state;
}

Json ModelStore::status(const ModelEntry& row) const {
  const DownloadState s = download_state();  // lock released before the slot is asked
  const bool ready = is_ready(row);
  const std::uint64_t part = size_or_zero(with_suffix(path_of(row), ".part"));
  std::string state = "missing";
  if (ready)
    state = "ready";
  else if (s.active || (part > 0 && session_occupied_ && session_occupied_()))
    state = "downloading";
  return Json{{"name", row.name},
              {"state", state},
              {"bytes", s.active ? s.bytes : part},
              {"total", row.size},
              {"sizeBytes", row.size}};
}

Json ModelStore::fetch(const ModelEntry& row) {
  if (is_ready(row)) return Json{{"ok", true}, {"state", "ready"}};
  {
    std::lock_guard lock(impl_->state_mu);
    if (impl_->state.active) return Json{{"ok", true}, {"state", "downloading"}};
    impl_->state = {true, size_or_zero(with_suffix(path_of(row), ".part")), row.size};
  }
  const ModelEntry* target = &row;
  std::string error;
  const bool started = impl_->spawn_owned(
      [this, target] {
        const DownloadOptions quiet{false, false, &impl_->shutting_down};
        auto result = download(*target, {true, true, &impl_->shutting_down});
        if (!result && target->name != kCatchUpModel)
          if (const ModelEntry* tiny = find(kCatchUpModel)) download(*tiny, quiet);
      },
      &error);
  if (!started) {
    // No thread, no download: the state must not claim one is running.
    std::lock_guard lock(impl_->state_mu);
    impl_->state.active = false;
    return Json{{"ok", false}, {"reason", error}};
  }
  return Json{{"ok", true}, {"state", "downloading"}};
}

void ModelStore::fetch_quietly(const ModelEntry& row, const std::string& thread_name) {
  const ModelEntry* target = &row;
  impl_->spawn_owned([this, target, thread_name] {
    os::set_thread_name(thread_name);
    download(*target, {false, false, &impl_->shutting_down});
  });
}

namespace {

struct Attempt {
  std::optional<std::string> error;
  bool checksum_mismatch = false;
};

}  // namespace

std::optional<std::string> ModelStore::download(const ModelEntry& row, DownloadOptions opts) {
  const ModelClock& clock = impl_->settings.clock;
  auto progress = [&](std::uint64_t bytes) {
    if (opts.reporting) {
      std::lock_guard lock(impl_->state_mu);
      impl_->state = {true, bytes, row.size};
    }
    if (opts.events)
      events_.emit(Json{{"type", "model"},
                        {"model", row.name},
                        {"state", "downloading"},
                        {"bytes", bytes},
                        {"total", row.size}});
  };
  auto emit_state = [&](const char* state) {
    if (opts.events) events_.emit(Json{{"type", "model"}, {"model", row.name}, {"state", state}});
  };

  auto one_attempt = [&](const fs::path& model, const fs::path& part) -> Attempt {
    if (is_set(opts.cancel)) return {kCancelled};
    const std::uint64_t p = size_or_zero(part);
    Transfer t;
    t.size = row.size;
    t.offset = p < row.size ? p : 0;
    t.part = part;
    t.cancel = opts.cancel;
    t.report = progress;
    t.now = clock.now;

    http::Request req;
    req.url = row.url;
    req.user_agent = "kiv-desktop";
    req.range_from = t.offset;
    req.connect_timeout = impl_->settings.connect_timeout;
    req.stall_timeout = impl_->settings.stall_timeout;
    req.cancel = opts.cancel;
    req.block = kBodyBlock;
    const http::Result res = http::get(req, [&t](long status, const char* data, std::size_t n) {
      t.code = status;
      return t.write_block(data, n);
    });
    t.code = res.status;
    if (t.stopped_by) return {t.stopped_by};
    if (!res.error.empty()) {
      if (res.cancelled && is_set(opts.cancel)) return {kCancelled};
      // Once a success status has arrived the failure is in the body.
      const bool in_body = t.fd >= 0 || (res.status >= 200 && res.status <= 299);
      return {(in_body ? "download cut off: " : "download failed: ") + res.error};
    }
    // An empty body never reached the sink; it still restarts the partial file.
    if (t.fd < 0 && !t.open_part()) return {t.stopped_by};
    if (!os::sync(t.fd)) return {os::error_text()};
    t.close_part();
    t.report_now();
    if (t.count != row.size)
      return {"download cut off at " + std::to_string(t.count) + " of " + std::to_string(row.size) +
              " bytes"};

    emit_state("verifying");
    std::string digest;
    try {
      digest = sha256_of_file(part);
    } catch (const std::exception& e) {
      return {e.what()};
    }
    std::error_code ec;
    if (digest != row.sha256) {
      fs::remove(part, ec);
      return {"the model's checksum did not match (got " + digest + ")", true};
    }
    if (!os::replace_file(part, model)) return {"can't save the model: " + os::error_text()};
    write_side_file(model, digest);  // a failure here only means the file is proven again later
    return {};
  };

  auto routine = [&]() -> std::optional<std::string> {
    if (is_ready(row)) return std::nullopt;
    const fs::path dir = models_dir();
    const fs::path model = dir / row.file;
    const fs::path part = with_suffix(model, ".part");

    // Taken by trying, so that a waiting download keeps reporting and can be cancelled.
    std::unique_lock lock(download_lock(), std::defer_lock);
    while (!lock.try_lock()) {
      progress(size_or_zero(part));
      if (is_set(opts.cancel)) return kCancelled;
      clock.sleep(kLockPoll, opts.cancel);
    }
    if (is_ready(row)) return std::nullopt;

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "can't make " + os::path_to_utf8(dir) + ": " + ec.message();

    // A model of the right size without its side file is proven again rather than fetched again.
    if (fs::is_regular_file(model, ec) && size_or_zero(model) == row.size) {
      emit_state("verifying");
      try {
        const std::string digest = sha256_of_file(model);
        if (digest == row.sha256) {
          write_side_file(model, digest);
          return std::nullopt;
        }
        fs::remove(model, ec);
      } catch (const std::exception&) {
        // Unreadable: a fresh download replaces it.
      }
    }

    std::string last;
    for (int k = 1; k <= kAttempts; ++k) {
      Attempt a = one_attempt(model, part);
      if (!a.error) return std::nullopt;
      last = *a.error;
      if (last == kCancelled) break;
      if (a.checksum_mismatch) continue;
      clock.sleep(std::chrono::milliseconds(1000 << (k - 1)), opts.cancel);
    }
    return last;
  };

  std::optional<std::string> result;
  try {
    result = routine();
  } catch (const std::exception& e) {
    // Ends as a failure like any other, so DownloadState is cleared and the thread ends normally.
    result = std::string(e.what());
  }
  if (opts.reporting) {
    std::lock_guard lock(impl_->state_mu);
    impl_->state.active = false;
  }
  if (!result)
    emit_state("ready");
  else if (*result != kCancelled && opts.events)
    events_.emit(
        Json{{"type", "model"}, {"model", row.name}, {"state", "failed"}, {"message", *result}});
  return result;
}

void ModelStore::join_fetch_thread_for_tests() {
  std::unique_lock lock(impl_->live_mu);
  impl_->live_cv.wait_for(lock, 120s, [&] { return impl_->live == 0; });
}

}  // namespace kiv::notetaker
