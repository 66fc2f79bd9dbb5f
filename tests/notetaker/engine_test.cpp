// Whole sessions of the engine thread in simulated time: scripted recognisers, captures whose audio
// the test schedules, and a clock that only moves when the engine has nothing else to do.
#include "notetaker/engine.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <thread>

#include "notetaker/echo.h"
#include "notetaker/journal.h"
#include "notetaker/model.h"
#include "notetaker/pipeline.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/sim_clock.h"
#include "tools/echo_fixture/measure.h"

namespace kiv::notetaker {
namespace {
using namespace std::chrono_literals;
using kiv::test::TempDir;
using TimePoint = EngineClock::time_point;
using kiv::test::SimClock;

using kiv::test::FakePlatform;

// Each call starts the sine at phase zero. A 1600-sample chunk holds exactly 44 cycles of 440 Hz
// at 16 kHz, so chunks laid end to end join without a jump.
std::vector<float> tone(std::size_t n, float amplitude = 0.3f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f);
  return v;
}

// A test sets its hooks and schedules audio with play(), then calls start(), which puts the engine
// on its own thread, and stop_at(), which joins it. Events land in `log`, stamped with simulated
// time, and the query helpers read them back from there.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    // The clock is read through the fixture, so after a test swaps in a new one, events carry
    // times counted from that clock's own start. The lock is needed because the engine thread
    // emits while the test thread may be reading.
    events.set_sink([this](const Json& e) {
      std::lock_guard lock(mu);
      log.emplace_back(clock->elapsed().count(), e);
    });
    hooks->clock = clock;
    // Hands the fixture the count of unfinished recognition jobs, which wait_idle() polls. A test
    // that replaces `hooks` loses this callback unless it sets it again.
    hooks->on_recognition_started = [this](const RecognitionShared& s) { pending = s.pending; };
    // By default recognition keeps up with simulated time.
    clock->before_advance = [this](std::chrono::milliseconds) { wait_idle(); };
  }
  // The engine thread holds raw pointers to members of this fixture, so it has to end before they
  // are destroyed; destroying a joinable std::thread would also terminate the process.
  ~EngineTest() override {
    if (engine.joinable()) engine.join();
    if (HasFailure() && std::getenv("KIV_TEST_DUMP")) {
      for (const auto& [t, e] : log)
        if (e["type"] != "levels") std::fprintf(stderr, "%6ld %s\n", t, e.dump().c_str());
    }
  }

  // Polls in real time, since simulated time stands still while this blocks. The 5 s limit keeps a
  // stuck recogniser from hanging the test, and a null `pending` (recognition not started yet)
  // returns at once.
  void wait_idle() {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (pending && pending->load() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }

  // Audio of one side from `from` to `to`, in 100 ms chunks delivered when each chunk's audio ends.
  void play(Side side, std::chrono::milliseconds from, std::chrono::milliseconds to, float amplitude,
            std::uint64_t generation = 0) {
    // Each pass sends a full 1600 samples, so times should be multiples of 100 ms: 0 to 250 ms
    // would send three chunks, 300 ms of audio. The chunk covering 0 to 100 ms is delivered at 100
    // ms.
    for (auto t = from; t < to; t += 100ms) {
      std::vector<float> chunk = amplitude == 0.0f ? std::vector<float>(1600, 0.0f) : tone(1600, amplitude);
      clock->at(t + 100ms, SamplesMsg{side, generation, std::move(chunk)});
    }
  }

  // Reads `inbox`, `cells`, `hooks` and `echo_cancel` as they stand now, so a test has to change
  // them before this call. An earlier engine thread must already be joined, because assigning over
  // a joinable std::thread terminates the process.
  void start(bool chunks = false) {
    EngineContext ctx;
    ctx.inbox = inbox;
    ctx.cells = cells;
    ctx.events = &events;
    ctx.models = &models;
    ctx.model = &models.resolve(Json());
    ctx.chunks = chunks;
    ctx.echo_cancel = echo_cancel;
    ctx.journal = &journal;
    ctx.platform = platform.get();
    ctx.hooks = hooks;
    engine = std::thread(run_engine, std::move(ctx));
  }

  // Schedules Stop at `when` and returns the final lines (or nothing when no answer came).
  std::optional<std::vector<TranscriptLine>> stop_at(std::chrono::milliseconds when) {
    // The join after the answer means the engine has emitted its last event before the caller
    // looks at the log. When no answer comes in time the result is empty, but the join still waits
    // for the engine to finish.
    OneShot<std::vector<TranscriptLine>> answer;
    clock->at(when, StopMsg{answer.sender()});
    auto lines = answer.wait_for(30s);
    if (engine.joinable()) engine.join();
    return lines;
  }

  // The predicate runs with `mu` held, so it must not call this or another log helper: the mutex
  // is not recursive. Copies are returned so that callers can go through them without the lock.
  std::vector<std::pair<long, Json>> events_where(const std::function<bool(const Json&)>& pred) {
    std::lock_guard lock(mu);
    std::vector<std::pair<long, Json>> out;
    for (const auto& [t, e] : log)
      if (pred(e)) out.emplace_back(t, e);
    return out;
  }
  // Indexing with "type" relies on each event carrying that key. For keys that only some events
  // have, such as "state" or "code", the tests use value() with a default instead.
  std::vector<Json> of_type(const std::string& type) {
    std::vector<Json> out;
    for (auto& [t, e] : events_where([&](const Json& e) { return e["type"] == type; })) out.push_back(e);
    return out;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& e : of_type("state")) out.push_back(e["state"]);
    return out;
  }

  // Declared before `models`, whose initialiser writes the ready model under this directory;
  // members are initialised in declaration order, so moving it below would use an unbuilt path.
  TempDir tmp;
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(std::chrono::steady_clock::now());
  std::shared_ptr<EngineHooks> hooks = kiv::test::scripted_hooks();
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<SessionCells> cells = std::make_shared<SessionCells>();
  EventHub events;
  ModelStore models{{kiv::test::make_ready_model(tmp.path(), "base.en-q8_0", "m.bin")},
                    [this] { return tmp.path() / "models"; }, events, [] { return true; }};
  Journal journal{[this] { return tmp.path() / "Notetaker"; }};
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  // Null until the engine reports that recognition has started; wait_idle() checks for that.
  std::shared_ptr<std::atomic<std::int64_t>> pending;
  bool echo_cancel = true;
  std::thread engine;
  std::mutex mu;
  // Simulated milliseconds and the event, in order of arrival. Guarded by `mu` while an engine
  // runs; tests that loop over cases clear it without the lock because the previous engine has
  // been joined.
  std::vector<std::pair<long, Json>> log;
};

TEST_F(EngineTest, AFullSessionListensTranscribesBothSidesAndStops) {
  journal.open("call", nullptr);
  std::atomic<int> run{0};
  // The generic parameter pack swallows whatever the engine passes to the loader. The counter
  // gives each recognition its own text, so a draft and its final differ and the answer to Stop
  // can be matched to the final event.
  hooks->load_recognizer = [&](auto&&...) {
    return std::make_unique<Recognizer>(std::make_unique<kiv::test::FunctionBackend>([&](std::span<const float>) {
      return RawResult{true, {}, {{" line " + std::to_string(run++), 0.0f}}};
    }));
  };
  // The client speaks from 1.0 to 2.5 s and the agent from 4 to 5 s, each followed by at least 2 s
  // of silence, so both segments close by themselves before Stop at 8 s.
  play(Side::Them, 0ms, 1000ms, 0.0f);
  play(Side::Them, 1000ms, 2500ms, 0.3f);
  play(Side::Them, 2500ms, 7000ms, 0.0f);
  play(Side::You, 0ms, 4000ms, 0.0f);
  play(Side::You, 4000ms, 5000ms, 0.5f);
  play(Side::You, 5000ms, 7000ms, 0.0f);
  start();
  auto lines = stop_at(8000ms);
  ASSERT_TRUE(lines);

  auto st = states();
  ASSERT_GE(st.size(), 3u);
  EXPECT_EQ(st.front(), "starting");
  EXPECT_EQ(st[1], "listening");
  EXPECT_EQ(st.back(), "stopped");
  EXPECT_EQ(of_type("state")[1]["source"], "loopback");
  auto model = of_type("model");
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(model[0]["state"], "ready");

  // Segments over 2 s long (pre-roll and trailing silence included) also get a draft first.
  std::vector<Json> line_events;
  // Drafts have to be left out: the first segment is about 0.4 + 1.5 + 1.2 = 3.1 s and the second
  // 0.4 + 1.0 + 1.2 = 2.6 s, both past the 2 s at which a draft is made.
  for (auto& l : of_type("line"))
    if (l["final"] == true) line_events.push_back(l);
  ASSERT_EQ(line_events.size(), 2u);
  EXPECT_EQ(line_events[0]["side"], "them");
  EXPECT_EQ(line_events[0]["id"], 0);
  EXPECT_EQ(line_events[0]["final"], true);
  // The segment starts with up to 400 ms of audio before the first speech frame.
  EXPECT_GE(line_events[0]["atMs"].get<int>(), 550);
  // Speech starts at 1000 ms, so 400 ms of pre-roll puts the start near 600 ms; the lower bound of
  // 550 leaves 50 ms of slack.
  EXPECT_LE(line_events[0]["atMs"].get<int>(), 1000);
  EXPECT_EQ(line_events[1]["side"], "you");
  EXPECT_EQ(line_events[1]["id"], 1);

  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].text, line_events[0]["text"]);
  EXPECT_TRUE((*lines)[1].final);
  EXPECT_EQ(journal.list(false)[0]["lines"].size(), 2u);
  // The shared cells and the platform's keep-awake count have to be back at rest once the session
  // is over, not just the event stream.
  EXPECT_FALSE(cells->listening);
  EXPECT_EQ(cells->get_source(), "none");
  EXPECT_EQ(platform->awake.load(), 0);
  // Levels every 125 ms while listening, none after "stopped".
  auto levels = events_where([](const Json& e) { return e["type"] == "levels"; });
  // Eight seconds at one event per 125 ms is 64, so 60 allows for a few ticks lost around the
  // start and the stop.
  EXPECT_GE(levels.size(), 60u);
  long stopped_at = events_where([](const Json& e) { return e.value("state", "") == "stopped"; })[0].first;
  EXPECT_LE(levels.back().first, stopped_at);
}

// The sentence still being spoken when Stop arrives is closed and recognised before the session
// ends, on each side: Stop flushes the segmenters first, then drains the recogniser.
TEST_F(EngineTest, TheSentenceBeingSpokenAtStopIsKept) {
  // The audio ends at 3000 ms, so a start time of 9000 ms means that side does not speak at all.
  struct Case { const char* name; std::chrono::milliseconds them_from, you_from; std::size_t lines; };
  const Case cases[] = {{"them mid-sentence", 1000ms, 9000ms, 1},
                        {"both mid-sentence", 1000ms, 1500ms, 2},
                        {"nobody speaking", 9000ms, 9000ms, 0}};
  // A recogniser that takes its time, so a line it has not finished when the session ends is missed.
  hooks->load_recognizer = [](auto&&...) {
    // The delay is in real time, which simulated time does not cover: the engine itself has to
    // wait for the job before it answers Stop.
    return std::make_unique<Recognizer>(std::make_unique<kiv::test::FunctionBackend>([](std::span<const float> s) {
      std::this_thread::sleep_for(150ms);
      return kiv::test::say(" words")(s);
    }));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a fresh inbox, cells and clock, so that nothing scheduled or flagged by the
    // previous session carries over. The wait_idle hook belongs to the clock object and has to be
    // set again on the new one.
    log.clear();
    inbox = std::make_shared<Inbox>();
    cells = std::make_shared<SessionCells>();
    clock = std::make_shared<SimClock>(std::chrono::steady_clock::now());
    hooks->clock = clock;
    clock->before_advance = [this](std::chrono::milliseconds) { wait_idle(); };
    // Capping at 3000 ms gives a silent side zeros for the whole session; the speech that follows
    // is scheduled only when it starts before the end.
    play(Side::Them, 0ms, std::min(c.them_from, 3000ms), 0.0f);
    if (c.them_from < 3000ms) play(Side::Them, c.them_from, 3000ms, 0.3f);
    play(Side::You, 0ms, std::min(c.you_from, 3000ms), 0.0f);
    if (c.you_from < 3000ms) play(Side::You, c.you_from, 3000ms, 0.5f);
    start();
    auto lines = stop_at(3000ms);  // no silence after the words: the segments are still open
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), c.lines);
    for (const auto& l : *lines) EXPECT_EQ(l.text, "words");
  }
}

// The agent starts at 1.0 s and the client at 1.5 s, while the agent is still speaking, so ids 0
// and 1 must go out in that order although the two segments overlap.
TEST_F(EngineTest, LineIdsFollowTheOrderInWhichSegmentsOpen) {
  play(Side::You, 0ms, 1000ms, 0.0f);
  play(Side::You, 1000ms, 2000ms, 0.5f);
  play(Side::You, 2000ms, 6000ms, 0.0f);
  play(Side::Them, 0ms, 1500ms, 0.0f);
  play(Side::Them, 1500ms, 3500ms, 0.5f);
  play(Side::Them, 3500ms, 6000ms, 0.0f);
  start();
  ASSERT_TRUE(stop_at(7000ms));
  std::vector<Json> lines;
  for (auto& l : of_type("line"))
    if (l["final"] == true) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["side"], "you");
  EXPECT_EQ(lines[0]["id"], 0);
  EXPECT_EQ(lines[1]["side"], "them");
  EXPECT_EQ(lines[1]["id"], 1);
}

// Drafts fall due at 2, 4, 6 and 8 s of segment length. The segment closes at 9.6 s, short of a
// fifth at 10 s, which makes four drafts and one final.
TEST_F(EngineTest, AMonologueGetsADraftEveryTwoSecondsThenItsFinal) {
  // 8 s of speech: with 0.4 s before it and 1.2 s of silence after, the segment reaches 9.6 s.
  std::mutex runs_mu;
  std::vector<std::size_t> run_lengths;
  hooks->load_recognizer = [&](auto&&...) {
    return std::make_unique<Recognizer>(std::make_unique<kiv::test::FunctionBackend>([&](std::span<const float> s) {
      std::lock_guard lock(runs_mu);
      run_lengths.push_back(s.size());
      return RawResult{true, {}, {{" so about the annuity", 0.0f}}};
    }));
  };
  play(Side::Them, 0ms, 500ms, 0.0f);
  play(Side::Them, 500ms, 8500ms, 0.3f);
  play(Side::Them, 8500ms, 12000ms, 0.0f);
  start();
  ASSERT_TRUE(stop_at(12000ms));
  auto lines = of_type("line");
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i]["final"], false);
    EXPECT_EQ(lines[i]["id"], 0);
    // A draft once the segment has grown by another 2 s (up to one chunk later).
    EXPECT_GE(run_lengths[i], 32000 * (i + 1));
    // The 3200 samples of slack are two 100 ms chunks: the first draft must have between 32000 and
    // 35199 samples, the second between 64000 and 67199.
    EXPECT_LT(run_lengths[i], 32000 * (i + 1) + 3200);
  }
  EXPECT_EQ(lines[4]["final"], true);
  // The final carries the same id as its drafts, so a listener can replace the draft text instead
  // of adding a line.
  EXPECT_EQ(lines[4]["id"], 0);
}

TEST_F(EngineTest, NoDraftIsScheduledWhileAJobIsPending) {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::size_t> run_lengths;
  hooks->load_recognizer = [&](auto&&...) {
    return std::make_unique<Recognizer>(std::make_unique<kiv::test::FunctionBackend>([&](std::span<const float> s) {
      std::unique_lock lock(m);
      run_lengths.push_back(s.size());
      // Waiting gives up the lock, which lets the clock callback take it and set `released`. The
      // 20 s limit lets the session end even if that never happens.
      cv.wait_for(lock, 20s, [&] { return released; });
      return RawResult{true, {}, {{" text", 0.0f}}};
    }));
  };
  // Recognition is stuck on the first final until 10 s; the long "you" segment meanwhile gets no draft.
  clock->before_advance = [&](std::chrono::milliseconds now) {
    // This replaces the default wait_idle hook, which would hold the clock until the stuck job was
    // done. The "you" segment closes at about 8.5 + 1.2 = 9.7 s, before the release at 10 s, so
    // its final is already queued and no draft is due.
    if (now >= 10000ms) {
      std::lock_guard lock(m);
      released = true;
      cv.notify_all();
    }
  };
  play(Side::Them, 0ms, 500ms, 0.0f);
  // With 0.4 s before it and 1.2 s of silence after, this segment is 0.3 + 0.4 + 1.2 = 1.9 s, just
  // under the 2 s that would bring a draft.
  play(Side::Them, 500ms, 800ms, 0.4f);  // too short for a draft of its own
  play(Side::Them, 800ms, 12000ms, 0.0f);
  play(Side::You, 0ms, 3000ms, 0.0f);
  play(Side::You, 3000ms, 8500ms, 0.5f);
  play(Side::You, 8500ms, 12000ms, 0.0f);
  start();
  ASSERT_TRUE(stop_at(12000ms));
  std::lock_guard lock(m);
  ASSERT_GE(run_lengths.size(), 2u);
  // The second run is the "you" final itself or a draft after the release, never one made while stuck.
  auto lines = of_type("line");
  for (const auto& l : lines)
    if (l["final"] == false) ADD_FAILURE() << "draft while recognition was busy: " << l;
}

// The client talks straight through the pause, from 1 to 6 s, so a line that appears soon after
// 2.5 s can only have been closed by the pause, not by silence.
TEST_F(EngineTest, PausingSendsTheSentenceAtOnceAndKeepsMetering) {
  play(Side::Them, 0ms, 1000ms, 0.0f);
  play(Side::Them, 1000ms, 6000ms, 0.3f);
  clock->at(2500ms, PauseMsg{true});
  clock->at(5000ms, PauseMsg{false});
  start();
  ASSERT_TRUE(stop_at(6500ms));
  auto finals = events_where([](const Json& e) { return e["type"] == "line" && e["final"] == true; });
  // At least one, because the speech that goes on after the resume at 5 s can make a further line.
  ASSERT_GE(finals.size(), 1u);
  EXPECT_EQ(finals[0].second["id"], 0);
  EXPECT_LT(finals[0].first, 2700);  // right after the pause, not 1.2 s later
  auto paused_states = events_where([](const Json& e) { return e.value("state", "") == "paused"; });
  ASSERT_EQ(paused_states.size(), 1u);
  EXPECT_EQ(paused_states[0].second["source"], "loopback");
  // While paused: levels keep coming with paused true and the sound level of "them", and no line appears.
  auto paused_levels = events_where([](const Json& e) { return e["type"] == "levels" && e["paused"] == true; });
  // The pause lasts 2.5 s, which is 20 level events at 125 ms; 15 leaves room at both ends.
  EXPECT_GE(paused_levels.size(), 15u);
  // A 0.3 tone has an RMS level of about -13.5 dB, so a reading below -30 would mean the meter was
  // not given the real audio.
  for (const auto& [t, e] : paused_levels) EXPECT_GT(e["them"].get<double>(), -30.0);
  for (const auto& [t, e] : events_where([](const Json& e) { return e["type"] == "line"; }))
    EXPECT_FALSE(t > 2600 && t < 5000) << e;
}

TEST_F(EngineTest, ChunkEventsCarryEachSidesAudioWhenAsked) {
  for (bool chunks : {true, false}) {
    SCOPED_TRACE(chunks);
    log.clear();
    inbox = std::make_shared<Inbox>();
    cells = std::make_shared<SessionCells>();
    clock = std::make_shared<SimClock>(std::chrono::steady_clock::now());
    hooks->clock = clock;
    clock->before_advance = [this](std::chrono::milliseconds) { wait_idle(); };
    play(Side::Them, 0ms, 3200ms, 0.25f);
    start(chunks);
    ASSERT_TRUE(stop_at(3500ms));
    auto c = of_type("chunk");
    if (!chunks) {
      EXPECT_TRUE(c.empty());
      continue;
    }
    // The 3.2 s of audio make three chunks of one second each; the last 0.2 s is not sent as a
    // short chunk.
    ASSERT_EQ(c.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c[i]["seq"], i + 1);
      EXPECT_EQ(c[i]["side"], "them");
      EXPECT_EQ(c[i]["sampleRate"], 16000);
      EXPECT_EQ(c[i]["samples"], 16000);
      // 32000 bytes are 10666 full groups of three and two bytes over, so the padded text is 10666
      // * 4 + 4 = 42668 characters.
      EXPECT_EQ(c[i]["pcm16"].get<std::string>().size(), 16000u * 2 / 3 * 4 + 4);  // padded base64
    }
    // Samples as little-endian 16-bit values: trunc(clamp(x) * 32767).
    std::string b64 = c[0]["pcm16"];
    std::vector<unsigned char> bytes(32000);
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    ASSERT_EQ(len, 32000u);
    auto expected = tone(1600, 0.25f);
    for (int i : {0, 1, 7, 100}) {
      // The low byte comes first. Sample 1 of the tone is about 0.04298, which scales to 1408.4
      // and is cut to 1408: bytes 128 and 5, since 128 + 5 * 256 = 1408. The cast to 16 bits
      // restores the sign of negative samples.
      auto v = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      EXPECT_EQ(v, static_cast<std::int16_t>(std::trunc(expected[i] * 32767.0f))) << i;
    }
  }
}

TEST_F(EngineTest, MicrophoneConsentDeniedEndsTheStartWithoutCapture) {
  platform->consent = "denied";
  std::atomic<int> captures{0};
  // Counts attempts on either side, so the zero checked at the end shows that consent is settled
  // before any device is opened.
  hooks->start_capture = [&](Side s, std::uint64_t, std::shared_ptr<Inbox>) {
    ++captures;
    return kiv::test::quiet_capture(s);
  };
  start();
  // No Stop is scheduled: a start that fails has to end the engine thread by itself, or this join
  // would hang.
  engine.join();
  EXPECT_EQ(states(), (std::vector<std::string>{"starting", "stopped"}));
  auto errors = of_type("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "mic-denied");
  EXPECT_EQ(errors[0]["message"], "Microphone access is off for desktop apps in Windows Settings.");
  EXPECT_EQ(captures.load(), 0);
}

TEST_F(EngineTest, StartFailuresEndWithOneErrorAndOneStopped) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
  } cases[] = {
      {"model cannot load",
       [&] {
         hooks->load_recognizer = [](const std::filesystem::path&, unsigned, const std::atomic<bool>*, std::string* e) {
           *e = "can't load the speech model: truncated file";
           return std::unique_ptr<Recognizer>();
         };
       },
       "not-on-device"},
      {"pc sound fails",
       [&] {
         // One side fails while the other starts normally, so the engine also has to give up when
         // it already holds one working capture.
         hooks->start_capture = [](Side s, std::uint64_t, std::shared_ptr<Inbox>) {
           CaptureStart r;
           if (s == Side::You) return kiv::test::quiet_capture(s);
           r.error = "no monitor";
           return r;
         };
       },
       "system-audio-denied"},
      {"microphone refused",
       [&] {
         hooks->start_capture = [](Side s, std::uint64_t, std::shared_ptr<Inbox>) {
           CaptureStart r;
           if (s == Side::Them) return kiv::test::quiet_capture(s);
           r.error = "denied: access refused";
           return r;
         };
       },
       "mic-denied"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Fresh hooks keep one case's failure from leaking into the next, and they have to be in place
    // before arrange() overrides one of them.
    hooks = kiv::test::scripted_hooks();
    hooks->clock = clock;
    c.arrange();
    start();
    engine.join();
    auto st = states();
    EXPECT_EQ(st, (std::vector<std::string>{"starting", "stopped"}));
    auto errors = of_type("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], c.code);
    EXPECT_FALSE(cells->listening);
  }
}

TEST_F(EngineTest, ALostCaptureIsReportedRetriedAndRestarted) {
  std::atomic<int> attempts{0};
  hooks->start_capture = [&](Side s, std::uint64_t generation, std::shared_ptr<Inbox>) {
    // The first capture is generation 0 and the first restart is generation 1. Only that restart
    // fails here; the next try comes with another generation and succeeds, which is why `attempts`
    // ends at 1.
    if (s == Side::Them && generation == 1) {
      ++attempts;
      CaptureStart r;
      r.error = "no device";
      return r;
    }
    return kiv::test::quiet_capture(s);
  };
  // Nine seconds of zeros stay short of the ten after which a silent microphone is reported.
  play(Side::You, 0ms, 9000ms, 0.0f);
  clock->at(1000ms, LostMsg{Side::Them, 0, "the default device changed"});
  // By now the client's side runs under a later generation, so this message is stale. Acting on it
  // would add to the three warnings expected below.
  clock->at(6000ms, LostMsg{Side::Them, 0, "an old generation is ignored"});
  start();
  ASSERT_TRUE(stop_at(9000ms));
  auto warnings = of_type("warning");
  std::vector<std::string> messages;
  // A prefix match keeps each warning about the PC's sound, whatever the ending of its code, and
  // drops those on other subjects.
  for (auto& w : warnings)
    if (w["code"].get<std::string>().rfind("system-audio", 0) == 0) messages.push_back(w["message"]);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0],
            "Kiv lost this PC's sound for a moment and is picking it up again (the default device changed).");
  EXPECT_EQ(messages[1], "Kiv can't hear this PC's sound right now and keeps trying (no device).");
  EXPECT_EQ(messages[2], "This PC's sound changed, so Kiv picked it up again.");
  EXPECT_EQ(attempts.load(), 1);
}

TEST_F(EngineTest, SpeechSlowIsSentOnceUntilTheQueueEmpties) {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  hooks->load_recognizer = [&](auto&&...) {
    return std::make_unique<Recognizer>(std::make_unique<kiv::test::FunctionBackend>([&](std::span<const float>) {
      std::unique_lock lock(m);
      cv.wait_for(lock, 20s, [&] { return released; });
      return RawResult{true, {}, {{" text", 0.0f}}};
    }));
  };
  clock->before_advance = [&](std::chrono::milliseconds now) {
    if (now >= 20000ms) {
      {
        // The inner block frees the lock before wait_idle(): the recogniser needs it to wake up,
        // and waiting with it held would stall until the 5 s limit.
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
      }
      wait_idle();
    }
  };
  // Nine short sentences: eight finals queue up behind the first.
  for (int i = 0; i < 9; ++i) {
    // The last sentence starts at 16 s and closes at about 16.5 + 1.2 = 17.7 s, so all nine are
    // waiting before the release at 20 s. The queue keeps growing meanwhile, yet one warning is
    // expected.
    auto t0 = std::chrono::milliseconds(i * 2000);
    play(Side::Them, t0, t0 + 500ms, 0.4f);
    play(Side::Them, t0 + 500ms, t0 + 2000ms, 0.0f);
  }
  start();
  ASSERT_TRUE(stop_at(22000ms));
  auto slow = events_where([](const Json& e) { return e.value("code", "") == "speech-slow"; });
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].second["message"],
            "This PC is turning speech into text slower than people talk. Lines will show late but none are lost.");
}

TEST_F(EngineTest, ASilentMicrophoneIsReportedAfterTenSecondsButNotWhilePaused) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    log.clear();
    inbox = std::make_shared<Inbox>();
    clock = std::make_shared<SimClock>(std::chrono::steady_clock::now());
    hooks->clock = clock;
    clock->before_advance = [this](std::chrono::milliseconds) { wait_idle(); };
    // Scheduled at time zero, ahead of the first chunk at 100 ms, so the whole silence falls
    // within the pause.
    if (paused) clock->at(0ms, PauseMsg{true});
    play(Side::You, 0ms, 12000ms, 0.0f);
    start();
    ASSERT_TRUE(stop_at(12000ms));
    auto silent = events_where([](const Json& e) { return e.value("code", "") == "mic-silent"; });
    if (paused) {
      EXPECT_TRUE(silent.empty());
      continue;
    }
    ASSERT_EQ(silent.size(), 1u);
    // 81 ticks of zeros: just past 10 s.
    EXPECT_GE(silent[0].first, 10000);
    // 81 ticks of 125 ms are 10125 ms; the upper bound leaves about two more ticks.
    EXPECT_LE(silent[0].first, 10400);
  }
}

TEST_F(EngineTest, SpeechThatStopsArrivingIsClosedAfterOnePointTwoSeconds) {
  play(Side::Them, 0ms, 1000ms, 0.0f);
  // No silence follows to close the segment, so the engine has to do it by the passing of time:
  // 2000 + 1200 = 3200 ms. The bounds below lie well before Stop at 6 s, which would also have
  // closed it.
  play(Side::Them, 1000ms, 2000ms, 0.4f);  // and then nothing at all
  play(Side::You, 0ms, 6000ms, 0.0f);
  start();
  ASSERT_TRUE(stop_at(6000ms));
  auto finals = events_where([](const Json& e) { return e["type"] == "line" && e["side"] == "them"; });
  // No filter for finals is needed: 0.4 s of pre-roll and 1 s of speech stay under the 2 s at
  // which a draft would appear.
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_GE(finals[0].first, 3200);
  EXPECT_LE(finals[0].first, 3400);
}


// A session in simulated time on an open-speaker recording: both sides in 100 ms chunks, each
// arriving when its audio ends; every line's text is its clip's length in samples.
class OpenSpeakerSession : public EngineTest {
 protected:
  // The clips are static, so they are spoken once and shared by the tests of this class. The
  // recogniser returns the number of samples it was given, which lets a test compare segment
  // lengths through the line text.
  void SetUp() override {
    static const auto clips = echo_fixture::standard_clips();
    if (!clips) GTEST_SKIP() << "espeak-ng is needed to speak the clips";
    echo_fixture::Room room;
    room.delay_ms = 120;
    room.drift_ppm = 100;
    f = echo_fixture::make_open_speaker(clips->far, clips->near, room);
    hooks->load_recognizer = [](auto&&...) {
      return std::make_unique<Recognizer>(std::make_unique<kiv::test::FunctionBackend>(
          [](std::span<const float> samples) { return RawResult{true, {}, {{std::to_string(samples.size()), 0.0f}}}; }));
    };
  }

  // The final lines of one side, and the "you" side's audio as the chunk events carried it.
  std::vector<Json> run_session(std::vector<std::int16_t>* you_pcm = nullptr) {
    const std::size_t kChunk = 1600;
    // A tail shorter than one chunk is not delivered, so up to 1599 samples at the end of the
    // recording never reach the engine.
    for (std::size_t pos = 0; pos + kChunk <= f.you.size(); pos += kChunk) {
      const auto at = std::chrono::milliseconds((pos + kChunk) * 1000 / 16000);
      clock->at(at, SamplesMsg{Side::Them, 0, {f.them.begin() + pos, f.them.begin() + pos + kChunk}});
      clock->at(at, SamplesMsg{Side::You, 0, {f.you.begin() + pos, f.you.begin() + pos + kChunk}});
    }
    // Chunk events are asked for only when the caller wants the audio back.
    start(you_pcm != nullptr);
    auto lines = stop_at(std::chrono::milliseconds(f.you.size() * 1000 / 16000 + 500));
    EXPECT_TRUE(lines);
    if (you_pcm) {
      for (auto& c : of_type("chunk")) {
        if (c["side"] != "you") continue;
        const std::string b64 = c["pcm16"];
        // Base64 text is longer than the bytes it stands for, so a buffer of the text's size is
        // large enough; `len` then gives the real count.
        std::vector<unsigned char> bytes(b64.size());
        std::size_t len = 0;
        EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                                    sodium_base64_VARIANT_ORIGINAL),
                  0);
        for (std::size_t i = 0; i + 1 < len; i += 2)
          you_pcm->push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
      }
    }
    // Finals of both sides are returned, in the order they were emitted; callers pick out the side
    // they need.
    std::vector<Json> finals;
    for (auto& l : of_type("line"))
      if (l["final"] == true) finals.push_back(l);
    return finals;
  }

  // A line may start up to 400 ms before its first sound, and the echo runs on after the far
  // speech ends, so the window is widened at both ends. A stretch from 5000 to 8000 ms covers 4600
  // up to 8299.
  bool in_far_only(std::int64_t ms) const {
    for (const auto& s : f.stretches)
      if (s.kind == "far" && ms >= s.start_ms - 400 && ms < s.end_ms + 300) return true;
    return false;
  }

  echo_fixture::Fixture f;
};

TEST_F(OpenSpeakerSession, TheClientsVoiceFromTheSpeakersNeverBecomesTheAgentsLines) {
  // Checked here and not in SetUp(), because the test with the canceller switched off is
  // meaningful in a build without one.
  if (!echo_cancellation_built()) GTEST_SKIP() << "this build carries no echo canceller";
  // The near end alone, with no echo in it, shows where the agent's sentences would start in a
  // perfect recording.
  const auto reference = echo_fixture::you_segments({}, f.near, false);
  std::vector<std::int64_t> you_starts;
  for (const auto& l : run_session())
    if (l["side"] == "you") you_starts.push_back(l["atMs"].get<std::int64_t>());
  for (auto at : you_starts) EXPECT_FALSE(in_far_only(at)) << "a \"you\" line made of echo at " << at;
  // Each of the agent's sentences is a line, starting within 100 ms of where it does without echo.
  ASSERT_EQ(you_starts.size(), reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i)
    EXPECT_NEAR(static_cast<double>(you_starts[i]), static_cast<double>(reference[i].start_ms), 100.0) << i;
}

TEST_F(OpenSpeakerSession, WithTheCancellerOffTheMicrophoneSideIsAsCaptured) {
  // "Headset: no echo to remove": the chunk stream carries the microphone's samples unchanged and
  // the segments are those of the segmenter fed the recording directly, echo included.
  echo_cancel = false;
  // Has to be off before run_session(), as start() copies the flag into the engine's context.
  std::vector<std::int16_t> pcm;
  const auto finals = run_session(&pcm);
  // Chunk events carry whole seconds, so the length is rounded down, for instance from 40.7 s to
  // 40 s. One more second may be missing at the end, because the undelivered tail can leave the
  // last second incomplete.
  const std::size_t whole = f.you.size() / 16000 * 16000;
  ASSERT_GE(pcm.size(), whole - 16000);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const float v = std::clamp(f.you[i], -1.0f, 1.0f) * 32767.0f;
    ASSERT_EQ(pcm[i], static_cast<std::int16_t>(std::trunc(v))) << i;
  }
  const auto expected = echo_fixture::you_segments(f.them, f.you, true);
  std::vector<Json> you;
  for (const auto& l : finals)
    if (l["side"] == "you") you.push_back(l);
  ASSERT_EQ(you.size(), expected.size());
  bool echo_line = false;
  for (std::size_t i = 0; i < you.size(); ++i) {
    // Equality is exact, with no tolerance: with the canceller off, the same samples reach the
    // same segmentation, so start and length must agree to the millisecond and the sample.
    EXPECT_EQ(you[i]["atMs"].get<std::int64_t>(), expected[i].start_ms) << i;
    EXPECT_EQ(you[i]["text"], std::to_string(expected[i].samples)) << i;
    echo_line |= in_far_only(you[i]["atMs"].get<std::int64_t>());
  }
  // What the canceller is for: without it the client's words come back as the agent's.
  EXPECT_TRUE(echo_line);
}

}  // namespace
}  // namespace kiv::notetaker
