/*
 * Answers the page's JSON requests by sending each op to the session slot, the journal, the model
 * store or the platform. At most one session sits in the slot, and its engine runs on a thread of
 * its own. Requests reach that thread as inbox messages, while state such as the source is read
 * back through shared cells. The slot has one lock, which is released before waiting for the
 * engine, so a slow stop or flush does not block other requests.
 */
#include "notetaker/lib.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "notetaker/data_dir.h"
#include "notetaker/engine.h"
#include "notetaker/journal.h"
#include "notetaker/platform/system.h"

namespace kiv::notetaker {
namespace fs = std::filesystem;

namespace {

// The inbox, cells and flag are shared with the engine thread, so a detached thread can go on
// using them after this object is gone. Destroying or overwriting a joinable std::thread
// terminates the process, so a Session must be joined or abandoned first.
struct Session {
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<SessionCells> cells;
  std::shared_ptr<std::atomic<bool>> ended;
  std::thread thread;

  bool alive() const { return !ended->load(); }
  // Lets the thread end by itself; nobody waits for it.
  void abandon() {
    // detach() throws on a thread that was already joined or moved from, hence the check.
    if (thread.joinable()) thread.detach();
  }
};

Json unknown_op(const std::string& op) { return Json{{"ok", false}, {"reason", "unknown op " + op}}; }
Json ok() { return Json{{"ok", true}}; }
Json refused() { return Json{{"ok", false}}; }

// Gives a pointer into `req`, valid only while the request lives unchanged; null when the key is
// missing or its value is not a string.
const std::string* string_field(const Json& req, const char* key) {
  auto it = req.find(key);
  return it != req.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

struct NoteTakerEngine::Impl {
  explicit Impl(NoteTakerOptions o)
      : options(std::move(o)),
        platform(options.platform ? options.platform : make_native_platform()),
        journal([this] { return data_dir() / "Notetaker"; }),
        models(options.catalog ? *options.catalog : builtin_catalog(),
               [this] { return data_dir() / "models"; }, events,
               [this] {
                 // Takes the slot lock, which is not recursive: a ModelStore call that ends up
                 // here would deadlock if made with slot_mu held.
                 std::lock_guard lock(slot_mu);
                 return session.has_value();
               }) {}

  ~Impl() {
    // Tests create engines of their own; a session still running is stopped, within the bounds.
    handle_stop();
    models.join_fetch_thread_for_tests();
  }

  fs::path data_dir() const { return options.home ? *options.home : data_directory(); }

  // Drops an ended session from the slot (without joining). Slot lock held.
  void discard_ended_locked() {
    if (session && !session->alive()) {
      session->abandon();
      session.reset();
    }
  }

  bool running() {
    std::lock_guard lock(slot_mu);
    discard_ended_locked();
    return session.has_value();
  }

  // Holds the slot lock throughout, so two simultaneous starts cannot create two sessions.
  // Starting while a session is alive changes nothing: the current state is emitted again and the
  // reply is ok.
  Json handle_start(const Json& req) {
    std::lock_guard lock(slot_mu);
    if (session && session->alive()) {
      const bool listening = session->cells->listening.load();
      events.emit(Json{{"type", "state"},
                       {"state", listening ? "listening" : "starting"},
                       {"source", session->cells->get_source()}});
      return ok();
    }
    Session s;
    s.inbox = std::make_shared<Inbox>();
    s.cells = std::make_shared<SessionCells>();
    s.ended = std::make_shared<std::atomic<bool>>(false);
    EngineContext ctx;
    ctx.inbox = s.inbox;
    ctx.cells = s.cells;
    ctx.events = &events;
    ctx.models = &models;
    // The engine thread keeps the address of this entry, so the entry must stay in place while a
    // session runs. A request without "model" resolves null.
    ctx.model = &models.resolve(req.value("model", Json()));
    auto chunks = req.find("chunks");
    ctx.chunks = chunks != req.end() && chunks->is_boolean() && chunks->get<bool>();
    // On unless the page says there is no echo to remove (a headset).
    auto echo = req.find("echoCancel");
    // Only a literal false switches echo removal off; a missing key, null or the string "false"
    // leaves it on. "chunks" is the reverse: only a literal true switches it on.
    ctx.echo_cancel = !(echo != req.end() && echo->is_boolean() && !echo->get<bool>());
    ctx.journal = &journal;
    ctx.platform = platform.get();
    ctx.capture = options.capture;
    ctx.hooks = options.engine_hooks;
    try {
      s.thread = std::thread([ctx = std::move(ctx), ended = s.ended]() mutable {
        os::set_thread_name("kiv-engine");
        run_engine(std::move(ctx));
        // Set last, so alive() stays true until run_engine has returned.
        ended->store(true);
      });
    } catch (const std::system_error& e) {
      // The slot has not been touched yet, so a failed thread start leaves it as it was.
      return Json{{"ok", false}, {"reason", e.code().message()}};
    }
    // A session still here has ended, but its thread may be joinable, and assigning over a
    // joinable thread would terminate the process.
    if (session) session->abandon();
    session = std::move(s);
    return ok();
  }

  // Takes the session out of the slot under the lock and waits without it. A second stop arriving
  // meanwhile finds the slot empty and gets no lines, and a new start may already fill it.
  Json handle_stop() {
    std::optional<Session> s;
    {
      std::lock_guard lock(slot_mu);
      s = std::move(session);
      // A moved-from optional still has a value, so without the reset the slot would look
      // occupied.
      session.reset();
    }
    Json lines = Json::array();
    if (!s) return Json{{"ok", true}, {"lines", lines}};
    s->cells->stop = true;
    OneShot<std::vector<TranscriptLine>> answer;
    std::optional<std::vector<TranscriptLine>> got;
    if (s->inbox->send(StopMsg{answer.sender()})) got = answer.wait_for(options.stop_wait);
    if (got) {
      // stop_wait bounds only the wait for the answer; this join has no limit of its own.
      if (s->thread.joinable()) s->thread.join();
      for (auto line : *got) {
        // Nothing will revise these lines after the stop, so drafts are reported as final too.
        line.final = true;
        lines.push_back(line.to_json());
      }
    } else {
      // Without an answer in time, or when the message cannot be sent, the thread is left to
      // itself and the reply is still ok, with an empty list.
      s->abandon();
    }
    return Json{{"ok", true}, {"lines", lines}};
  }

  // A sending end of the running session's inbox, or null without a session.
  std::shared_ptr<Inbox> session_inbox() {
    std::lock_guard lock(slot_mu);
    return session ? session->inbox : nullptr;
  }

  // The engine goes first, so that lines it journals while answering are covered by the sync. The
  // sync runs even without a session or after a timeout. Must not be called with slot_mu held.
  void flush() {
    if (auto inbox = session_inbox()) {
      OneShot<bool> answer;
      if (inbox->send(FlushMsg{answer.sender()})) answer.wait_for(options.flush_wait);
    }
    journal.sync();
  }

  Json status() {
    bool is_running;
    std::string source = "none";
    {
      std::lock_guard lock(slot_mu);
      discard_ended_locked();
      is_running = session.has_value();
      if (session) source = session->cells->get_source();
    }
    // Built after the lock is released, because the model store's callback takes the same lock.
    // "supported", "speech" and "onDevice" are fixed values, not probed.
    return Json{{"ok", true},
                {"supported", true},
                {"platform", platform->name()},
                {"osBuild", platform->os_build()},
                {"mic", platform->mic_consent()},
                {"speech", "granted"},
                {"onDevice", true},
                {"running", is_running},
                {"source", source},
                {"model", models.status(models.resolve(Json()))}};
  }

  Json handle_journal(const std::string& op, const Json& req) {
    const std::string* sid = string_field(req, "sessionId");
    if (op == "journals") return Json{{"ok", true}, {"journals", journal.list(running())}};
    // Checked before the op name, so an unknown journal op without a session id gets the plain
    // refusal, not the "unknown op" reason.
    if (!sid) return refused();
    if (op == "journalOpen") {
      auto meta = req.find("meta");
      return journal.open(*sid, meta != req.end() ? *meta : Json(nullptr)) ? ok() : refused();
    }
    if (op == "journalSegment" || op == "journalAck") {
      auto seq_it = req.find("seq");
      // 3 and 3.0 both give 3, while 2.5 and "3" are refused. A bad "atMs" below is not refused
      // but becomes 0.
      auto seq = seq_it != req.end() ? whole_i64(*seq_it) : std::nullopt;
      if (!seq) return refused();
      if (op == "journalAck") return journal.ack(*sid, *seq) ? ok() : refused();
      const std::string* text = string_field(req, "text");
      auto at_it = req.find("atMs");
      std::int64_t at_ms = at_it != req.end() ? whole_i64(*at_it).value_or(0) : 0;
      return journal.segment(*sid, *seq, text ? *text : std::string(), at_ms) ? ok() : refused();
    }
    if (op == "journalMark") {
      auto patch = req.find("patch");
      if (patch == req.end() || !patch->is_object()) return refused();
      return journal.mark(*sid, *patch) ? ok() : refused();
    }
    if (op == "journalStop") {
      // Refuse before flushing when the id cannot name a journal.
      if (journal_dir_name(*sid).empty()) return refused();
      // Flushes whichever session is running, whether or not it belongs to this id, and may wait
      // up to flush_wait.
      flush();
      return journal.stop(*sid) ? ok() : refused();
    }
    if (op == "journalDone") return journal.done(*sid) ? ok() : refused();
    return unknown_op(op);
  }

  Json handle(const Json& req) {
    // Replies and journal files are written by recursion over the value: refuse what would exhaust it.
    if (!within_depth(req)) return Json{{"ok", false}, {"reason", "the request is nested too deeply"}};
    // Stays empty for a request that is not an object, which then ends as an unknown op. The
    // req.value() calls below throw on non-objects, so they rely on this.
    std::string op;
    if (req.is_object())
      if (const std::string* s = string_field(req, "op")) op = *s;

    if (op == "start") return handle_start(req);
    if (op == "stop") return handle_stop();
    if (op == "pause" || op == "resume") {
      // Pausing or resuming without a session is still answered with ok.
      if (auto inbox = session_inbox()) inbox->send(PauseMsg{op == "pause"});
      return ok();
    }
    if (op == "flush") {
      flush();
      return ok();
    }
    if (op == "running") return Json{{"ok", true}, {"running", running()}};
    if (op == "status") return status();
    if (op == "model")
      return Json{{"ok", true}, {"model", models.status(models.resolve(req.value("model", Json())))}};
    if (op == "modelFetch") return models.fetch(models.resolve(req.value("model", Json())));
    if (op == "openSettings") {
      const std::string* pane = string_field(req, "pane");
      const bool sound = pane && (*pane == "screen" || *pane == "system-audio");
      platform->open_settings(sound ? SettingsPane::Sound : SettingsPane::Microphone);
      return ok();
    }
    // Accepted without any effect, so the page does not get an "unknown op" reply.
    if (op == "panel" || op == "panelCutOff" || op == "panelHide" || op == "front") return ok();
    if (op.rfind("journal", 0) == 0) return handle_journal(op, req);
    return unknown_op(op);
  }

  // Members are built in this order and destroyed in reverse. `options` comes first because the
  // platform and catalogue are read from it, and `models` comes after `events`, `slot_mu` and
  // `session`, which it is given or reaches through its callback.
  NoteTakerOptions options;
  std::shared_ptr<Platform> platform;
  EventHub events;
  Journal journal;
  std::mutex slot_mu;
  std::optional<Session> session;
  ModelStore models;
};

NoteTakerEngine& NoteTakerEngine::instance() {
  // Never destroyed: threads of a session may outlive main().
  static NoteTakerEngine* engine = new NoteTakerEngine();
  return *engine;
}

NoteTakerEngine::NoteTakerEngine(NoteTakerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
NoteTakerEngine::~NoteTakerEngine() = default;

Json NoteTakerEngine::handle(const Json& request) {
  try {
    return impl_->handle(request);
  } catch (const std::exception& e) {
    // A reply object in every case; nothing the page sends may take the engine down.
    return Json{{"ok", false}, {"reason", e.what()}};
  }
}
void NoteTakerEngine::set_event_sink(EventSink sink) { impl_->events.set_sink(std::move(sink)); }
bool NoteTakerEngine::running() { return impl_->running(); }
EventHub& NoteTakerEngine::events() { return impl_->events; }
Journal& NoteTakerEngine::journal() { return impl_->journal; }
ModelStore& NoteTakerEngine::models() { return impl_->models; }
Platform& NoteTakerEngine::platform() { return *impl_->platform; }
const NoteTakerOptions& NoteTakerEngine::options() const { return impl_->options; }
fs::path NoteTakerEngine::data_dir() const { return impl_->data_dir(); }

}  // namespace kiv::notetaker
