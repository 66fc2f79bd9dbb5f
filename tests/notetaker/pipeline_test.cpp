/*
 * Tests the path from recorded samples to transcript lines: cleaning the text, choosing a thread
 * count, running a recognizer, and the recognition thread that ties them together. Scripted
 * backends stand in for the speech model, so the answers and the number of runs are known in
 * advance. In the thread tests jobs enter through the shared queue and come out as events, journal
 * entries and transcript lines. A test starts the thread, submits jobs, calls drain, and only then
 * reads the results. The end covers load errors and the fixed prompt.
 */
#include "notetaker/pipeline.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "notetaker/journal.h"
#include "tests/support/test_util.h"

namespace kiv::notetaker {
namespace {

TEST(CleanTranscript, RemovesAnnotationsAndNonSpeech) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[BLANK_AUDIO] ", ""},
      {" Thank you for watching! ", ""},
      {" Thank you for calling. ", "Thank you for calling."},
      {" Thank you. ", ""},
      {"  Okay! ", ""},
      {" Okay, so the annuity ", "Okay, so the annuity"},
      {"... ", ""},
      {"(laughs) I know ", "I know"},
      {"a (partial ", "a (partial"},
      {" *laughs* fine ", "fine"},
      {"3*4 is 12 ", "3*4 is 12"},
      {"word(s) stay ", "word(s) stay"},
      {"keep [inaudible] this ", "keep this"},
      {"x[y ", "x[y"},
      {" Hello\t\n  world  ", "Hello world"},
      {" (one) (two) three ", "three"},
      {" BYE. ", ""},
      {" you ", ""},
      {" You know ", "You know"},
      {"\xe2\x80\x83" "Caf\xc3\xa9 au lait\xe3\x80\x80", "Caf\xc3\xa9 au lait"},  // Unicode spaces
      {" \xc2\xbfQu\xc3\xa9? ", "\xc2\xbfQu\xc3\xa9?"},
      {" ok\xff ", "ok\xef\xbf\xbd"},  // invalid UTF-8 replaced, not dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_transcript(c.in), c.out) << c.in;
}

// From 8 processors up the table gives half of them, capped at 8: 12 gives 6, and 32 gives 8, not
// 16. Below that it follows the count between 2 and 4, so 1 gives 2 and 7 gives 4. A count of 0
// gives 4.
TEST(RecognitionThreads, FollowTheProcessorCount) {
  std::pair<unsigned, unsigned> cases[] = {{0, 4}, {1, 2},  {2, 2},  {3, 3},  {4, 4},  {6, 4},
                                           {7, 4}, {8, 4},  {9, 4},  {12, 6}, {16, 8}, {32, 8}};
  for (auto [n, want] : cases) EXPECT_EQ(recognition_thread_count(n), want) << n;
}

// A backend that answers from a script and records what it was given.
class ScriptedBackend : public SpeechBackend {
 public:
  // Lives outside the backend because the backend is moved into a recognizer and on into the
  // thread, out of the test's reach. The main and fast backends write to the same list, which
  // therefore also shows the order of runs between them.
  struct Shared {
    std::mutex mu;
    std::vector<std::pair<std::string, size_t>> runs;  // (who, samples)
  };
  ScriptedBackend(std::string name, std::shared_ptr<Shared> shared, std::deque<RawResult> script)
      : name_(std::move(name)), shared_(std::move(shared)), script_(std::move(script)) {}
  // Once the script is used up, each run succeeds with " words", so tests that care only about
  // which backend ran need no script.
  RawResult run(std::span<const float> samples) override {
    std::lock_guard lock(shared_->mu);
    shared_->runs.emplace_back(name_, samples.size());
    if (script_.empty()) return RawResult{true, {}, {{" words", 0.0f}}};
    RawResult r = script_.front();
    script_.pop_front();
    return r;
  }

 private:
  std::string name_;
  std::shared_ptr<Shared> shared_;
  std::deque<RawResult> script_;
};

// One successful segment; the default no-speech value of 0 keeps it from being skipped as silence.
RawResult text(std::string t, float no_speech = 0.0f) { return RawResult{true, {}, {{std::move(t), no_speech}}}; }

// Segments with a no-speech value above 0.8 are left out: " noise" at 0.81 goes, " there" at
// exactly 0.8 stays. Clips under 16000 samples reach the backend as 16100, so 4800 and 15999 both
// grow, while 16000 passes unchanged.
TEST(Recognizer, PadsShortClipsAndSkipsLikelySilence) {
  auto shared = std::make_shared<ScriptedBackend::Shared>();
  Recognizer r(std::make_unique<ScriptedBackend>(
      "main", shared,
      std::deque<RawResult>{RawResult{true, {}, {{" Hello", 0.1f}, {" noise", 0.81f}, {" there", 0.8f}}},
                            RawResult{false, "speech to text failed: boom", {}}, text(" x")}));
  auto a = r.transcribe(std::vector<float>(4800, 0.1f));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "Hello there");
  auto b = r.transcribe(std::vector<float>(16000, 0.1f));
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error, "speech to text failed: boom");
  r.transcribe(std::vector<float>(15999, 0.1f));
  ASSERT_EQ(shared->runs.size(), 3u);
  EXPECT_EQ(shared->runs[0].second, 16100u);
  EXPECT_EQ(shared->runs[1].second, 16000u);
  EXPECT_EQ(shared->runs[2].second, 16100u);
}

class RecognitionThreadTest : public ::testing::Test {
 protected:
  // The sink is set before the thread starts, so no event can be missed. Without with_fast the
  // thread is given a null fast recognizer.
  void start(std::deque<RawResult> main_script, bool with_fast, std::deque<RawResult> fast_script = {}) {
    auto main = std::make_unique<Recognizer>(std::make_unique<ScriptedBackend>("main", runs, std::move(main_script)));
    std::unique_ptr<Recognizer> fast;
    if (with_fast)
      fast = std::make_unique<Recognizer>(std::make_unique<ScriptedBackend>("fast", runs, std::move(fast_script)));
    events.set_sink([this](const Json& e) {
      std::lock_guard lock(mu);
      got.push_back(e);
    });
    // std::thread copies shared, but its queue, counters and transcript are held through pointers,
    // so the test and the thread still work on the same ones.
    thread = std::thread(run_recognition, shared, std::move(main), std::move(fast), &events, &journal);
  }
  // Counts the job before queueing it; the other way round, the thread could finish the job and
  // count it down before it was counted up.
  void submit(std::uint64_t id, Side side, bool final, std::uint64_t start_ms = 0) {
    shared.pending->fetch_add(1);
    shared.queue->send(RecognitionWork{std::vector<float>(32000, 0.1f), id, side, start_ms, final});
  }
  // Waits until every job queued so far is done.
  bool drain() {
    // The marker waits in the same queue behind the earlier jobs, so its answer means they are
    // done. Gives false if no answer comes within 10 s.
    OneShot<bool> done;
    shared.queue->send(DrainMarker{done.sender()});
    return done.wait_for(std::chrono::seconds(10)).has_value();
  }
  // The abort flag is set first so that jobs still queued are dropped, then closing the queue
  // wakes a waiting thread. The join must come before the members the thread uses are destroyed. A
  // test may have joined already or never started the thread, hence the joinable check.
  void TearDown() override {
    shared.abort->store(true);
    shared.queue->close();
    if (thread.joinable()) thread.join();
  }
  std::vector<Json> events_of(const std::string& type) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& e : got)
      if (e["type"] == type) out.push_back(e);
    return out;
  }

  kiv::test::TempDir tmp;
  // Declared after tmp, so the directory exists before the journal and outlives it.
  Journal journal{[this] { return tmp.path(); }};
  RecognitionShared shared;
  std::shared_ptr<ScriptedBackend::Shared> runs = std::make_shared<ScriptedBackend::Shared>();
  EventHub events;
  std::mutex mu;
  std::vector<Json> got;
  std::thread thread;
};

// The second job cleans to an empty text and leaves no line, but still counts down pending. The
// draft is sent and journaled like the final, yet stays out of the transcript, which holds finals
// only.
TEST_F(RecognitionThreadTest, LinesAreJournaledSentAndFinalsKept) {
  journal.open("s", nullptr);
  start({text(" Hello there."), text(" [BLANK_AUDIO]"), text(" draft words")}, false);
  submit(0, Side::Them, true, 1500);
  submit(1, Side::You, true, 1600);
  submit(2, Side::You, false, 1700);
  ASSERT_TRUE(drain());
  auto lines = events_of("line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Json::parse(R"({"atMs":1500,"final":true,"id":0,"side":"them","text":"Hello there.","type":"line"})"));
  EXPECT_EQ(lines[1]["final"], false);
  EXPECT_EQ(shared.pending->load(), 0);
  auto transcript = shared.transcript->copy();
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].text, "Hello there.");
  auto listed = journal.list(false)[0]["lines"];
  EXPECT_EQ(listed.size(), 2u);
}

// Crash safety depends on the order: when the page sees a line, the journal already holds it.
TEST_F(RecognitionThreadTest, EachLineIsJournaledBeforeItsEventLeaves) {
  journal.open("s", nullptr);
  std::vector<std::size_t> listed_at_event;
  start({text(" one"), text(" two"), text(" three")}, false);
  // Replaces the sink set by start before the first job is submitted, so all three lines pass
  // through it. It looks the line up in the journal at the moment of the event.
  events.set_sink([this, &listed_at_event](const Json& e) {
    if (e["type"] != "line") return;
    auto lines = journal.list(false)[0]["lines"];
    std::size_t found = 0;
    // Adds 1 for each journal entry with the same text and id, so the expected 1 means present and
    // not written twice.
    for (const auto& l : lines) found += l["text"] == e["text"] && l["id"] == e["id"];
    listed_at_event.push_back(found);
  });
  submit(0, Side::Them, true);
  submit(1, Side::You, false);
  submit(2, Side::You, true);
  ASSERT_TRUE(drain());
  EXPECT_EQ(listed_at_event, (std::vector<std::size_t>{1, 1, 1}));
}

// The two runs are the final for Them and the draft for You, which takes the second scripted
// answer. It is therefore the run count and the side of the second line that prove the drop, not
// the text.
TEST_F(RecognitionThreadTest, ADraftAfterItsFinalIsDroppedWithoutARun) {
  start({text(" final"), text(" should not run")}, false);
  submit(4, Side::Them, true);
  submit(4, Side::Them, false);  // came out of the queue after its final
  submit(4, Side::You, false);   // same id, other side: a different line
  ASSERT_TRUE(drain());
  EXPECT_EQ(runs->runs.size(), 2u);
  // A dropped draft must still be counted down, or the backlog would look longer than it is from
  // then on.
  EXPECT_EQ(shared.pending->load(), 0);
  auto lines = events_of("line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["side"], "you");
}

TEST_F(RecognitionThreadTest, FinalsGoToTheFastRecognizerWhileThreeOrMoreArePending) {
  // Queueing everything before the start fixes the backlog at 6; with the thread already running,
  // the counts would depend on timing.
  for (int i = 0; i < 5; ++i) submit(i, Side::Them, true);  // queued before the thread starts
  submit(5, Side::Them, false);
  start({}, true);
  ASSERT_TRUE(drain());
  std::vector<std::string> who;
  for (auto& [name, n] : runs->runs) who.push_back(name);
  // Pending 6, 5, 4, 3 at the first four finals; 2 at the fifth; drafts always go to the main one.
  EXPECT_EQ(who, (std::vector<std::string>{"fast", "fast", "fast", "fast", "main", "main"}));
}

// A draft and a final both fail here, and each gives its own warning with the backend's error as
// the message. The third job still gives a line, and failed jobs are counted down too.
TEST_F(RecognitionThreadTest, AFailedRunWarnsAndTheSessionGoesOn) {
  start({RawResult{false, "speech to text failed: out of memory", {}},
         RawResult{false, "speech to text failed: again", {}}, text(" next")},
        false);
  submit(0, Side::You, false);
  submit(1, Side::You, true);
  submit(2, Side::You, true);
  ASSERT_TRUE(drain());
  auto warnings = events_of("warning");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], Json::parse(R"({"code":"speech-lost","message":"speech to text failed: out of memory","type":"warning"})"));
  EXPECT_EQ(events_of("line").size(), 1u);
  EXPECT_EQ(shared.pending->load(), 0);
}

TEST_F(RecognitionThreadTest, AbortDropsTheRestOfTheQueue) {
  start({}, false);
  shared.abort->store(true);
  // Sent after the flag is set, so the thread sees the abort when it takes this job and leaves
  // without running it.
  submit(0, Side::Them, true);
  thread.join();  // ends on the next item it takes
  EXPECT_TRUE(runs->runs.empty());
  EXPECT_TRUE(events_of("line").empty());
}

TEST(LoadRecognizer, ReportsWhyAModelCannotBeLoaded) {
  kiv::test::TempDir tmp;
  auto missing = load_recognizer(tmp / "nope.bin", 2, nullptr);
  EXPECT_FALSE(missing.recognizer);
  // Only the start of the message is fixed; what follows it is left open and is printed if the
  // check fails.
  EXPECT_EQ(missing.error.rfind("can't load the speech model: ", 0), 0u) << missing.error;
#ifdef _WIN32
  // Windows paths are UTF-16: a lone surrogate is what is not text there.
  auto not_text = load_recognizer(std::filesystem::path(L"C:\\\xD800.bin"), 2, nullptr);
#else
  // The bytes ff and fe never occur in valid UTF-8, so this path can't be turned into text.
  auto not_text = load_recognizer(std::filesystem::path("/tmp/\xff\xfe.bin"), 2, nullptr);
#endif
  EXPECT_EQ(not_text.error, "model path is not text");
}

}  // namespace
}  // namespace kiv::notetaker

namespace kiv::notetaker {
namespace {

// The prompt must match the reference file byte for byte. The separate length check, in bytes,
// also catches an edit made to both at once if it changes the length.
TEST(SpeechPrompt, IsTheOneTheRecogniserWasCheckedWith) {
  Json ref = Json::parse(kiv::test::read_file(KIV_SHARED_DIR "/speech-reference/ref/prompt_tokens.json"));
  EXPECT_EQ(std::string(kSpeechPrompt), ref["prompt"].get<std::string>());
  EXPECT_EQ(std::string(kSpeechPrompt).size(), 420u);
}

}  // namespace
}  // namespace kiv::notetaker
