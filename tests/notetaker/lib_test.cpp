/*
 * Drives NoteTakerEngine through its JSON requests and checks the replies, the events and the
 * files left in the home folder. A fake platform, scripted hooks and a small model catalog stand
 * in for devices and real models. Events go into a locked log, and tests wait there for a state,
 * because the reply to a start comes before the session is listening. Other tests cover how the
 * data folder is chosen from environment variables, how a private temporary folder is made, and
 * how a stop cancels a download that hangs on a local server.
 */
#include "notetaker/lib.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <deque>
#include <functional>
#include <thread>

#include "notetaker/data_dir.h"
#include "notetaker/journal.h"
#include "notetaker/platform/system.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/test_util.h"

namespace kiv::notetaker {
namespace {
namespace fs = std::filesystem;
using kiv::test::TempDir;

using kiv::test::FakePlatform;

// Collects events; waits for one with a bound.
class EventLog {
 public:
  // The lock is needed because events can arrive while the test's own thread is reading or
  // waiting.
  void push(const Json& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // Returns a copy made under the lock, so a test can walk through it while more events arrive.
  std::vector<Json> all() {
    std::lock_guard lock(mu_);
    return {events_.begin(), events_.end()};
  }
  // Searches the whole log and not just new events, so a state reached earlier counts at once.
  // Call clear() first when only a later one will do. Returns false if the state has not come
  // after 10 seconds.
  bool wait_for_state(const std::string& state) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : events_)
        if (e["type"] == "state" && e["state"] == state) return true;
      return false;
    });
  }
  // Call this once the session has settled; an event that is still on its way would land in the
  // emptied log.
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Json> events_;
};

// The engine is declared last and so is destroyed first, while the log that its sink writes to and
// the folder it works in still exist. The sink is set in the constructor, before any request,
// since events without a sink are dropped.
class FacadeTest : public ::testing::Test {
 protected:
  FacadeTest() {
    NoteTakerOptions o;
    o.home = tmp.path();
    o.platform = platform;
    o.capture = "silence";
    // A ready default model and one that is missing (not the catch-up model, which a session would
    // start fetching in the background).
    o.catalog = std::vector<ModelEntry>{kiv::test::make_ready_model(tmp.path(), "base.en-q8_0", "m.bin"),
                                        {"small.en", "s.bin", 10, "http://127.0.0.1:9/s.bin", kiv::test::kFakeDigest}};
    o.engine_hooks = kiv::test::scripted_hooks();
    engine = std::make_unique<NoteTakerEngine>(std::move(o));
    engine->set_event_sink([this](const Json& e) { log.push(e); });
  }
  // Parses the text first, so invalid JSON throws here and never reaches the engine.
  Json req(const std::string& text) { return engine->handle(Json::parse(text)); }

  TempDir tmp;
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  EventLog log;
  std::unique_ptr<NoteTakerEngine> engine;
};

// A missing op, an op that is not text and a request that is not an object all read as an empty
// name, which leaves the reason ending in a space. Names must match in full and in case: "Start"
// and "journalX" are unknown.
TEST_F(FacadeTest, UnknownOpsGetTheUnknownOpReply) {
  struct Case {
    const char* request;
    const char* reason;
  } cases[] = {
      {R"({"op":"perms"})", "unknown op perms"},
      {R"({"op":"appleSignIn","x":1})", "unknown op appleSignIn"},
      {R"({})", "unknown op "},
      {R"({"op":7})", "unknown op "},
      {R"({"op":null})", "unknown op "},
      {R"([1,2])", "unknown op "},
      {R"("start")", "unknown op "},
      {R"({"op":"journalX","sessionId":"s"})", "unknown op journalX"},
      {R"({"op":"Start"})", "unknown op Start"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(req(c.request), Json({{"ok", false}, {"reason", c.reason}})) << c.request;
}

// The cases run in order on one engine, so the session "s" opened by the third exists for the
// later ones. For seq the limits are those of a signed 64-bit number: 9223372036854775807 is taken
// and one more is refused. 4.0 passes as a whole number, but 1e17 is refused although it would
// fit. An ack for segment 99, which does not exist, still succeeds.
TEST_F(FacadeTest, JournalRequestsCheckTheirRequiredFields) {
  struct Case {
    const char* request;
    bool ok;
  } cases[] = {
      {R"({"op":"journalOpen"})", false},
      {R"({"op":"journalOpen","sessionId":5})", false},
      {R"({"op":"journalOpen","sessionId":"s"})", true},
      {R"({"op":"journalOpen","sessionId":""})", false},
      {R"({"op":"journalOpen","sessionId":"\u00e9"})", true},
      {R"({"op":"journalSegment","sessionId":"s"})", false},
      {R"({"op":"journalSegment","sessionId":"s","seq":2.5})", false},
      {R"({"op":"journalSegment","sessionId":"s","seq":"3"})", false},
      {R"({"op":"journalSegment","sessionId":"s","seq":9223372036854775808})", false},
      {R"({"op":"journalSegment","sessionId":"s","seq":1e30})", false},
      // Below the 64-bit range: the parser keeps it as a double that reads as -2^63.
      {R"({"op":"journalSegment","sessionId":"s","seq":-9223372036854775809})", false},
      {R"({"op":"journalSegment","sessionId":"s","seq":-9223372036854775808})", true},
      {R"({"op":"journalSegment","sessionId":"s","seq":18446744073709551616})", false},
      {R"({"op":"journalSegment","sessionId":"s","seq":1e17})", false},
      {R"({"op":"journalSegment","sessionId":"s","seq":-1})", true},
      {R"({"op":"journalSegment","sessionId":"s","seq":9223372036854775807})", true},
      {R"({"op":"journalSegment","sessionId":"s","seq":4.0,"atMs":2.5,"text":7})", true},
      {R"({"op":"journalAck","sessionId":"s"})", false},
      {R"({"op":"journalAck","sessionId":"s","seq":99})", true},
      {R"({"op":"journalMark","sessionId":"s"})", false},
      {R"({"op":"journalMark","sessionId":"s","patch":[1]})", false},
      {R"({"op":"journalMark","sessionId":"s","patch":{"ended":true}})", true},
      {R"({"op":"journalStop"})", false},
      {R"({"op":"journalStop","sessionId":"s"})", true},
      {R"({"op":"journalDone","sessionId":null})", false},
  };
  for (const auto& c : cases) {
    Json r = req(c.request);
    // Compares the whole reply, so a refusal here carries no reason, unlike an unknown op.
    EXPECT_EQ(r, c.ok ? Json({{"ok", true}}) : Json({{"ok", false}})) << c.request;
  }
  // A fraction or a text in atMs counts as 0; seq 4.0 is a whole number.
  Json seg = Json::parse(kiv::test::read_file(tmp / "Notetaker/s/segments/4.json"));
  EXPECT_EQ(seg["at_ms"], 0);
  EXPECT_EQ(seg["text"], "");
  // The number in the request becomes the file name, sign included.
  EXPECT_TRUE(fs::exists(tmp / "Notetaker/s/segments/-1.json"));
  // Comes from the request whose id is a single non-ASCII character, which becomes "_" as a
  // directory name.
  EXPECT_TRUE(fs::exists(tmp / "Notetaker/_/session.json"));
}

// Only a boolean true turns audio chunks on: false, texts, numbers and null leave them off.
TEST(FacadeChunks, OnlyTrueTurnsChunksOn) {
  struct Case { const char* start; bool chunks; };
  const Case cases[] = {{R"({"op":"start","chunks":true})", true},   {R"({"op":"start","chunks":false})", false},
                        {R"({"op":"start"})", false},                  {R"({"op":"start","chunks":"true"})", false},
                        {R"({"op":"start","chunks":1})", false},       {R"({"op":"start","chunks":null})", false},
                        {R"({"op":"start","chunks":"false"})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    TempDir tmp;
    NoteTakerOptions o;
    o.home = tmp.path();
    o.platform = std::make_shared<FakePlatform>();
    o.catalog = std::vector<ModelEntry>{kiv::test::make_ready_model(tmp.path(), "base.en-q8_0", "m.bin")};
    auto hooks = kiv::test::scripted_hooks();
    // Each capture posts 1 s of audio at once: enough for one chunk per side.
    hooks->start_capture = [](Side side, std::uint64_t generation, std::shared_ptr<Inbox> inbox) {
      // The audio is sent with the side and the generation that the hook was given, as part of the
      // session that asked for the capture.
      inbox->send(SamplesMsg{side, generation, std::vector<float>(16000, 0.1f)});
      return kiv::test::quiet_capture(side);
    };
    o.engine_hooks = hooks;
    NoteTakerEngine engine(std::move(o));
    EventLog log;
    engine.set_event_sink([&log](const Json& e) { log.push(e); });
    ASSERT_EQ(engine.handle(Json::parse(c.start)), Json({{"ok", true}}));
    ASSERT_TRUE(log.wait_for_state("listening"));
    // Chunks are counted after stop has replied, so the test needs no separate wait for the chunk
    // events.
    engine.handle(Json{{"op", "stop"}});
    std::size_t chunks = 0;
    for (const auto& e : log.all()) chunks += e["type"] == "chunk";
    // Two captures with 1 s of audio each give one chunk per side, so 2 in all.
    if (c.chunks) EXPECT_EQ(chunks, 2u);
    else EXPECT_EQ(chunks, 0u);
  }
}

// The shell hands the facade requests parsed elsewhere: nesting is checked here as well, before
// anything writes the value (which recurses once per level).
TEST_F(FacadeTest, RequestsNestedTooDeeplyAreRefused) {
  // Wraps the number 1 in `depth` arrays, so nested(2) is [[1]].
  auto nested = [](int depth) {
    Json v = 1;
    for (int i = 0; i < depth; ++i) v = Json::array({std::move(v)});
    return v;
  };
  struct Case { int depth; bool ok; };
  // The request object is a level of its own. With kMaxJsonDepth - 1 arrays inside, the total is
  // exactly the limit and passes; one more array is refused. At 50000 levels the check itself has
  // to cope with a value far beyond the limit.
  for (const Case& c : {Case{10, true}, Case{kMaxJsonDepth - 1, true}, Case{kMaxJsonDepth, false}, Case{50000, false}}) {
    SCOPED_TRACE(c.depth);
    Json r = engine->handle(Json{{"op", "journalOpen"}, {"sessionId", "deep"}, {"meta", nested(c.depth)}});
    EXPECT_EQ(r["ok"], c.ok) << r;
    if (!c.ok) {
      EXPECT_EQ(r["reason"], "the request is nested too deeply");
    }
  }
}

// With no session there is nothing to wait for, and these requests succeed instead of failing.
// Only the reply to stop has a `lines` list, which is there even when empty.
TEST_F(FacadeTest, StopWithoutASessionRepliesAtOnceWithNoLines) {
  EXPECT_EQ(req(R"({"op":"stop"})"), Json::parse(R"({"lines":[],"ok":true})"));
  EXPECT_EQ(req(R"({"op":"flush"})"), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(req(R"({"op":"pause"})"), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(req(R"({"op":"running"})"), Json::parse(R"({"ok":true,"running":false})"));
}

TEST_F(FacadeTest, ASecondStartReportsTheRunningSessionAndStartsNothing) {
  EXPECT_EQ(req(R"({"op":"start","language":"es"})"), Json({{"ok", true}}));
  // Wait for the first session to settle before the log is emptied. Otherwise its own events could
  // arrive after clear() and spoil the count of exactly one below.
  ASSERT_TRUE(log.wait_for_state("listening"));
  log.clear();
  // The reply is the same as for a real start; what differs is the single event, which repeats the
  // state the session is already in.
  EXPECT_EQ(req(R"({"op":"start"})"), Json({{"ok", true}}));
  auto events = log.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "state");
  EXPECT_EQ(events[0]["state"], "listening");
  EXPECT_TRUE(events[0].contains("source"));
  EXPECT_EQ(req(R"({"op":"running"})")["running"], true);

  Json stop = req(R"({"op":"stop"})");
  EXPECT_EQ(stop["ok"], true);
  EXPECT_TRUE(stop["lines"].is_array());
  EXPECT_TRUE(log.wait_for_state("stopped"));
  // Starting again right after the stop shows that ending a session leaves the engine ready for
  // another.
  EXPECT_EQ(req(R"({"op":"running"})")["running"], false);
  // A new session can start after the last one ended.
  EXPECT_EQ(req(R"({"op":"start"})"), Json({{"ok", true}}));
  EXPECT_EQ(req(R"({"op":"running"})")["running"], true);
  EXPECT_EQ(req(R"({"op":"stop"})")["ok"], true);
}

TEST_F(FacadeTest, StatusDescribesThePlatformAndTheDefaultModel) {
  // Only the microphone is denied, while speech stays granted, which shows that the two are
  // reported separately.
  platform->consent = "denied";
  Json s = req(R"({"op":"status"})");
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["supported"], true);
  EXPECT_EQ(s["platform"], "linux");
  EXPECT_EQ(s["osBuild"], 0);
  EXPECT_EQ(s["mic"], "denied");
  EXPECT_EQ(s["speech"], "granted");
  EXPECT_EQ(s["onDevice"], true);
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["source"], "none");
  EXPECT_EQ(s["model"]["name"], "base.en-q8_0");
  EXPECT_EQ(s["model"]["state"], "ready");

  // An unknown name is answered with the default model instead of an error.
  Json m = req(R"({"op":"model","model":"no-such-model"})");
  EXPECT_EQ(m["model"]["name"], "base.en-q8_0");
  // Nothing of this model is on disk, so bytes is 0, while both sizeBytes and total give the 10
  // bytes from the catalog.
  EXPECT_EQ(req(R"({"op":"model","model":"small.en"})")["model"],
            Json::parse(R"({"bytes":0,"name":"small.en","sizeBytes":10,"state":"missing","total":10})"));
  // Names are compared with their case, so "SMALL.en" is unknown and gets the default model too.
  EXPECT_EQ(req(R"({"op":"model","model":"SMALL.en"})")["model"]["name"], "base.en-q8_0");
}

TEST_F(FacadeTest, OpenSettingsMapsThePagesPaneNamesToThePlatformsPanes) {
  for (const char* r : {R"({"op":"openSettings","pane":"system-audio"})", R"({"op":"openSettings","pane":"screen"})",
                        R"({"op":"openSettings","pane":"speech"})", R"({"op":"openSettings"})",
                        R"({"op":"openSettings","pane":3})"})
    EXPECT_EQ(req(r), Json({{"ok", true}}));
  using P = SettingsPane;
  // One entry per request above, in order: system-audio and screen open Sound; speech, a missing
  // pane and a pane that is not text open Microphone.
  EXPECT_EQ(platform->opened, (std::vector<P>{P::Sound, P::Sound, P::Microphone, P::Microphone, P::Microphone}));
  // These requests get a plain ok on this platform, and the extra field is ignored.
  for (const char* op : {"panel", "panelCutOff", "panelHide", "front"})
    EXPECT_EQ(engine->handle(Json{{"op", op}, {"x", 1}}), Json({{"ok", true}}));
}

TEST_F(FacadeTest, JournalsShowTheLiveSession) {
  req(R"({"op":"journalOpen","sessionId":"call-1","meta":{"client":"Ann"}})");
  Json j = req(R"({"op":"journals"})");
  ASSERT_EQ(j["journals"].size(), 1u);
  // An open journal alone is not live; a recording session has to be running as well.
  EXPECT_EQ(j["journals"][0]["live"], false);
  req(R"({"op":"start"})");
  // No wait for "listening" is needed, because the session counts as running from the moment start
  // has replied.
  EXPECT_EQ(req(R"({"op":"journals"})")["journals"][0]["live"], true);
  req(R"({"op":"stop"})");
  // Ending the recording and marking the journal as stopped are two requests, and only the second
  // sets `stopped` in the record.
  req(R"({"op":"journalStop","sessionId":"call-1"})");
  Json after = req(R"({"op":"journals"})")["journals"][0];
  EXPECT_EQ(after["live"], false);
  EXPECT_EQ(after["stopped"], true);
  EXPECT_EQ(after["meta"], Json({{"client", "Ann"}}));
  req(R"({"op":"journalDone","sessionId":"call-1"})");
  EXPECT_EQ(req(R"({"op":"journals"})"), Json::parse(R"({"journals":[],"ok":true})"));
}

// Events are not kept for a later sink: "starting" is emitted before there is one, and only
// "stopped" arrives.
TEST(FacadeEvents, EventsBeforeASinkIsInstalledAreDropped) {
  EventHub hub;
  hub.emit(Json{{"type", "state"}, {"state", "starting"}});
  std::vector<Json> got;
  hub.set_sink([&](const Json& e) { got.push_back(e); });
  hub.emit(Json{{"type", "state"}, {"state", "stopped"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["state"], "stopped");
}

// Restores an environment variable at the end of a scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable is set, since a later change may make the
    // pointer from getenv invalid.
    if (const char* old = std::getenv(name)) old_ = old;
    set(name, value);
  }
  // An empty old_ means the variable did not exist, so it is removed again and not left behind as
  // an empty one.
  ~EnvVar() { set(name_, old_ ? old_->c_str() : nullptr); }

 private:
#ifdef _WIN32
  // Windows keeps no empty variables; the system's own calls set and remove them (the CRT's
  // _putenv would take "" as removal).
  static void set(const char* name, const char* value) {
    // A null value removes the variable from the system's own table. The C runtime keeps a copy of
    // its own, which the next line updates for code that uses getenv.
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value && *value ? value : "");
  }
#else
  // Null removes the variable, while "" sets an empty one. The data folder tests need both.
  static void set(const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); }
#endif
  // Not copied, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The first variable that is set wins, in the order of the columns, and an empty one counts as not
// set. KIV_AUDIO_HOME is used as it is, "/k", while the others get a KIV level: "/l/KIV",
// "/x/KIV", and for HOME "/h/.local/share/KIV".
TEST(DataDirectory, FirstMatchingVariableWins) {
  struct Case {
    const char *home_override, *localappdata, *xdg, *home;
    std::string expected;
  } cases[] = {
      {"/k", "/l", "/x", "/h", "/k"},
      {nullptr, "/l", "/x", "/h", "/l/KIV"},
      {nullptr, nullptr, "/x", "/h", "/x/KIV"},
      {nullptr, nullptr, "", "/h", "/h/.local/share/KIV"},
      {"", nullptr, nullptr, "/h", "/h/.local/share/KIV"},
  };
  for (const auto& c : cases) {
    // All four are set or removed for each case, so nothing from the environment of the test run
    // can decide the result. The old values come back at the end of each pass.
    EnvVar a("KIV_AUDIO_HOME", c.home_override), b("LOCALAPPDATA", c.localappdata),
        x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(data_directory(), fs::path(c.expected));
  }
  EnvVar a("KIV_AUDIO_HOME", nullptr), b("LOCALAPPDATA", nullptr), x("XDG_DATA_HOME", nullptr),
      h("HOME", nullptr);
#ifdef _WIN32
  EXPECT_EQ(data_directory(), fs::temp_directory_path() / "KIV");
#else
  // Without HOME: the account's home folder, never the shared temporary folder.
  const struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(data_directory(), fs::path(pw->pw_dir) / ".local" / "share" / "KIV");
#endif
}

#ifndef _WIN32
// The last resort, a folder in the temporary folder: one another user planted there first (or one
// others may write to, or a link) is refused for a new private folder.
TEST(DataDirectory, APrivateTemporaryFolderRefusesOnePlantedByAnotherUser) {
  // For user id 1000 this is "KIV-1000", and the name used when that one is refused is
  // "KIV-1000-1".
  const std::string mine = "KIV-" + std::to_string(geteuid());
  struct Case {
    const char* name;
    std::function<bool(const fs::path& root)> plant;  // false: needs root
    bool kept;  // the folder of the fixed name is used
  } cases[] = {
      {"nothing there", [](auto&) { return true; }, true},
      {"our own private folder", [&](const fs::path& r) { return mkdir((r / mine).c_str(), 0700) == 0; }, true},
      {"our own folder others may write to",
       [&](const fs::path& r) { return mkdir((r / mine).c_str(), 0700) == 0 && chmod((r / mine).c_str(), 0777) == 0; }, false},
      {"a link to a folder", [&](const fs::path& r) {
         fs::create_directories(r / "elsewhere");
         fs::create_directory_symlink(r / "elsewhere", r / mine);
         return true;
       }, false},
      {"a file", [&](const fs::path& r) { kiv::test::write_file(r / mine, "x"); return true; }, false},
      {"a folder of another user",
       [&](const fs::path& r) {
         // Without root the first test is false, so nothing is created and the case is skipped.
         return geteuid() == 0 && mkdir((r / mine).c_str(), 0700) == 0 && chown((r / mine).c_str(), 65534, 65534) == 0;
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (!c.plant(tmp.path())) continue;
    fs::path got = os::private_temp_dir(tmp.path(), "KIV");
    ASSERT_FALSE(got.empty());
    // A refused folder must not fail the call: the result moves on to the name with "-1" added,
    // which has to be a new folder.
    EXPECT_EQ(got, tmp.path() / (c.kept ? mine : mine + "-1"));
    struct stat st {};
    // lstat looks at the entry itself, so a link would show up as a link and fail the next check.
    ASSERT_EQ(lstat(got.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}
#endif

TEST(DataDirectory, KivAudioHomeHoldsModelsAndJournalsWithoutAKivLevel) {
  TempDir tmp;
  // Set before the engine is built, because no home is given in the options and the folder has to
  // come from this variable.
  EnvVar home("KIV_AUDIO_HOME", tmp.path().string().c_str());
  NoteTakerOptions o;
  o.platform = std::make_shared<FakePlatform>();
  NoteTakerEngine engine(std::move(o));
  engine.handle(Json{{"op", "journalOpen"}, {"sessionId", "s1"}});
  EXPECT_TRUE(fs::exists(tmp / "Notetaker/s1/session.json"));
  EXPECT_EQ(engine.models().models_dir(), tmp / "models");
  // With KIV_AUDIO_HOME the models and journals lie directly in the given folder.
  EXPECT_FALSE(fs::exists(tmp / "KIV"));
}

}  // namespace
}  // namespace kiv::notetaker

namespace kiv::notetaker {
namespace {

// A server on loopback that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
#ifdef _WIN32
    WSADATA wsa;
    // Windows needs its socket library started before the first socket is made.
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Binds to loopback only. The port is left at 0, so the system picks a free one, and
    // getsockname below reads which one it was.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening is enough: the system completes connections in the queue although accept is never
    // called. A client can connect and send its request, but no answer comes.
    listen(fd_, 8);
#ifdef _WIN32
    int len = sizeof a;
#else
    socklen_t len = sizeof a;
#endif
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port is stored in network byte order and has to be turned round before it goes into a
    // URL.
    port_ = ntohs(a.sin_port);
  }
#ifdef _WIN32
  ~SilentServer() { closesocket(fd_); }
#else
  ~SilentServer() { close(fd_); }
#endif
  int port() const { return port_; }

 private:
#ifdef _WIN32
  SOCKET fd_;
#else
  int fd_;
#endif
  int port_;
};

TEST(FacadeSession, StopWhileTheModelDownloadsCancelsItAndRepliesWithNoLines) {
  TempDir tmp;
  SilentServer server;
  NoteTakerOptions o;
  o.home = tmp.path();
  o.platform = std::make_shared<FakePlatform>();
  // The model is listed but not on disk, so the session must fetch it first, and the fetch hangs
  // on the silent server.
  o.catalog = std::vector<ModelEntry>{{"base.en-q8_0", "m.bin", 1000,
                                       "http://127.0.0.1:" + std::to_string(server.port()) + "/m.bin",
                                       kiv::test::kFakeDigest}};
  o.engine_hooks = kiv::test::scripted_hooks();
  NoteTakerEngine engine(std::move(o));
  EventLog log;
  engine.set_event_sink([&](const Json& e) { log.push(e); });
  ASSERT_EQ(engine.handle(Json{{"op", "start"}}), Json({{"ok", true}}));
  // The session's own download is waiting for the silent server's answer.
  ASSERT_TRUE(log.wait_for_state("starting"));
  // The state "starting" does not show that the download has begun, so it gets a moment to reach
  // the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(engine.handle(Json{{"op", "running"}})["running"], true);

  // Stop has to break off the waiting download. The limit of 10 seconds only tells a cancel from a
  // hang; it does not measure speed.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.handle(Json{{"op", "stop"}}), Json::parse(R"({"lines":[],"ok":true})"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // bounded, not timed
  ASSERT_TRUE(log.wait_for_state("stopped"));
  // Leaves time for late events, so that a second "stopped" or a failure reported after the cancel
  // would be in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int stopped = 0;
  for (const auto& e : log.all()) {
    stopped += e["type"] == "state" && e["state"] == "stopped";
    // A stop asked for by the user is not a failure: it may produce neither an error event nor a
    // model event with the state "failed".
    EXPECT_NE(e["type"], "error") << e;
    EXPECT_FALSE(e["type"] == "model" && e.value("state", "") == "failed") << e;
  }
  // Exactly one, so the session and its cancelled download do not both report the end.
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(engine.handle(Json{{"op", "running"}})["running"], false);
}

}  // namespace
}  // namespace kiv::notetaker
