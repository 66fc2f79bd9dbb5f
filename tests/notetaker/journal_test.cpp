/*
 * Runs the journal against real files in a temporary folder: tests call Journal or
 * atomic_write_json, then read the bytes back from disk or compare what list() rebuilds from them.
 * Most tests share a fixture whose journal gets its root folder and its clock from callbacks, so
 * the draft throttle is stepped by hand instead of by sleeping. Some tests plant files first, to
 * pin how partial or damaged journals are read. A session must be opened before lines are
 * appended, because append names no session and writes to the current one.
 */
#include "notetaker/journal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "tests/support/test_util.h"

namespace kiv::notetaker {
namespace {
namespace fs = std::filesystem;
using kiv::test::read_file;
using kiv::test::TempDir;
using kiv::test::write_file;

// Time stands still until a test changes `now`, so a test decides exactly how far apart two drafts
// are.
struct FakeClock {
  Journal::Clock::time_point now{};
  std::function<Journal::Clock::time_point()> fn() {
    // The callback holds a pointer to this object and reads `now` at each call, so the clock must
    // neither move nor die while a journal uses it.
    return [this] { return now; };
  }
};

// Members are built from top to bottom and destroyed in reverse. The journal's callbacks read tmp
// and clock, so both are declared before it and still exist while it is destroyed.
class JournalTest : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeClock clock;
  Journal journal{[this] { return tmp.path() / "Notetaker"; }, clock.fn()};
  // Takes the directory name as it is on disk, not the session id: the files of "call 7" are found
  // with dir("call_7").
  fs::path dir(const std::string& name) { return tmp.path() / "Notetaker" / name; }

  // `at` becomes the record's atMs. It has nothing to do with the fake clock, which drives only
  // the journal's own timing.
  static TranscriptLine line(std::uint64_t id, Side side, std::string text, bool final,
                             std::uint64_t at) {
    return TranscriptLine{id, side, std::move(text), final, at};
  }
};

// The mapping loses information, so two ids can share a directory. No dot or slash survives in
// "../etc", which keeps an id from climbing out of the journal root. The limit of 120 counts
// characters after replacement: 119 x's and a two-byte character make exactly 120, and the "yz"
// behind them is cut off.
TEST(JournalDirName, MapsIdsToSafeNames) {
  // The literals are split after some hex escapes because an escape takes in every hex digit that
  // follows: "\xffb" would be read as one escape.
  struct Case {
    std::string id, name;
  } cases[] = {
      {"abc-XYZ-09", "abc-XYZ-09"},
      {"call 1/2", "call_1_2"},
      {"../etc", "___etc"},
      {"caf\xc3\xa9", "caf_"},              // one non-ASCII character, one "_"
      {"\xf0\x9f\x93\x9e!", "__"},          // a four-byte character counts once
      {"a\xff" "b", "a_b"},                 // a stray byte counts as one character
      {std::string(130, 'x'), std::string(120, 'x')},
      {std::string(119, 'x') + "\xc3\xa9" "yz", std::string(119, 'x') + "_"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_dir_name(c.id), c.name) << c.id;
}

// Compares whole file contents rather than parsed values, so key order, spacing and the newline
// after each line record are pinned as well.
TEST_F(JournalTest, WritesEveryFileInItsExactFormat) {
  ASSERT_TRUE(journal.open("call 7", Json{{"client", "Ann"}, {"n", 2}}));
  // Only the directory name is changed to "call_7"; the record keeps the id as it was given, with
  // its space.
  std::string record = read_file(dir("call_7") / "session.json");
  // Compact, keys in byte order, `at` a whole number of milliseconds written with ".0".
  EXPECT_TRUE(std::regex_match(
      record, std::regex(R"(\{"at":1[0-9]{12}\.0,"meta":\{"client":"Ann","n":2\},"session_id":"call 7"\})")))
      << record;

  journal.append(line(3, Side::You, "Hello there", true, 1200));
  journal.append(line(4, Side::Them, "Hi", false, 1500));
  // The second line is a draft and is still written, because it is the first draft of its line and
  // the throttle has nothing to hold it against.
  EXPECT_EQ(read_file(dir("call_7") / "lines.jsonl"),
            "{\"atMs\":1200,\"final\":true,\"id\":3,\"side\":\"you\",\"text\":\"Hello there\"}\n"
            "{\"atMs\":1500,\"final\":false,\"id\":4,\"side\":\"them\",\"text\":\"Hi\"}\n");

  // Segment numbers may be negative, and the number itself is the file name: -1 gives "-1.json".
  ASSERT_TRUE(journal.segment("call 7", -1, "hi \"x\"", 5));
  EXPECT_EQ(read_file(dir("call_7") / "segments" / "-1.json"),
            R"({"acked":false,"at_ms":5,"kind":"transcript","seq":-1,"session_id":"call 7","text":"hi \"x\""})");
  // An ack flips only the flag. The time and the text stay, as the comparison of the whole file
  // shows.
  ASSERT_TRUE(journal.ack("call 7", -1));
  EXPECT_EQ(read_file(dir("call_7") / "segments" / "-1.json"),
            R"({"acked":true,"at_ms":5,"kind":"transcript","seq":-1,"session_id":"call 7","text":"hi \"x\""})");

  ASSERT_TRUE(journal.stop("call 7"));
  record = read_file(dir("call_7") / "session.json");
  // Keys are in byte order, so the two stop fields come after session_id and end the record; the
  // pattern relies on that with its closing brace.
  EXPECT_TRUE(std::regex_search(record, std::regex(R"("stopped":true,"stopped_at":1[0-9]{12}\.0\})")))
      << record;
  EXPECT_FALSE(journal.current_session());

  // No temporary file is left behind by the atomic writes.
  for (const auto& e : fs::recursive_directory_iterator(dir("call_7")))
    EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

TEST_F(JournalTest, ReopenArchivesThePartAndKeepsTheFirstOpeningTime) {
  journal.open("s", nullptr);
  // The opening time is kept as dumped text, so the later comparisons cover both its value and the
  // way it is written.
  std::string at = Json::parse(read_file(dir("s") / "session.json"))["at"].dump();
  journal.append(line(0, Side::Them, "one", true, 10));
  // Opening the current session again archives nothing.
  journal.open("s", Json{{"m", 1}});
  EXPECT_FALSE(fs::exists(dir("s") / "lines.part1.jsonl"));
  EXPECT_EQ(Json::parse(read_file(dir("s") / "session.json"))["at"].dump(), at);

  // One field of each kind: reopening drops cut_off_hold together with the stop fields, but keeps
  // ended.
  journal.mark("s", Json{{"cut_off_hold", Json{{"x", 1}}}, {"ended", true}});
  journal.stop("s");
  journal.open("s", nullptr);
  EXPECT_TRUE(fs::exists(dir("s") / "lines.part1.jsonl"));
  EXPECT_FALSE(fs::exists(dir("s") / "lines.jsonl"));
  Json rec = Json::parse(read_file(dir("s") / "session.json"));
  EXPECT_EQ(rec["parts"], 1);
  EXPECT_FALSE(rec.contains("stopped"));
  EXPECT_FALSE(rec.contains("cut_off_hold"));
  EXPECT_EQ(rec["ended"], true);
  EXPECT_EQ(rec["at"].dump(), at);

  // New lines go to a fresh current part; the earlier ones are listed as not current.
  journal.append(line(0, Side::Them, "two", true, 5));
  // Both records have id 0 and the same side, yet both are listed, because lines are merged only
  // within one part. The earlier part also comes first although its line has the later time, 10
  // against 5: order goes by part before it goes by atMs.
  Json entry = journal.list(false)[0];
  ASSERT_EQ(entry["lines"].size(), 2u);
  EXPECT_EQ(entry["lines"][0]["text"], "one");
  EXPECT_EQ(entry["lines"][0]["current"], false);
  EXPECT_EQ(entry["lines"][1]["text"], "two");
  EXPECT_EQ(entry["lines"][1]["current"], true);
}

// The record gives no part count, so counting alone would pick part 1 again and replace the old
// words. The number has to move on to one with no file: the current lines become part 2, and the
// count is stored as 2.
TEST_F(JournalTest, ReopenNeverOverwritesAPartFileWhoseCountWasLost) {
  write_file(dir("s") / "session.json", R"({"session_id":"s"})");  // `parts` lost
  write_file(dir("s") / "lines.part1.jsonl", "{\"atMs\":1,\"final\":true,\"id\":0,\"side\":\"you\",\"text\":\"old\"}\n");
  write_file(dir("s") / "lines.jsonl", "{\"atMs\":2,\"final\":true,\"id\":0,\"side\":\"you\",\"text\":\"new\"}\n");
  journal.open("s", nullptr);
  EXPECT_NE(read_file(dir("s") / "lines.part1.jsonl").find("old"), std::string::npos);
  EXPECT_NE(read_file(dir("s") / "lines.part2.jsonl").find("new"), std::string::npos);
  EXPECT_EQ(Json::parse(read_file(dir("s") / "session.json"))["parts"], 2);
}

// Plants a journal by hand, with gaps and damage, and compares the whole listing. Absent fields
// get defaults: the record has no `ended`, so it is listed as false.
TEST_F(JournalTest, ListRecoversLinesByTheMergeRules) {
  write_file(dir("a") / "session.json",
             R"({"session_id":"A","parts":1,"meta":{"k":1},"at":5.0,"last_draft":"d","cut_off_hold":7,"stopped":true})");
  // A draft that comes after the final of the same line must not replace it, so "final words" is
  // what is listed.
  write_file(dir("a") / "lines.part1.jsonl",
             "{\"atMs\":100,\"final\":true,\"id\":3,\"side\":\"you\",\"text\":\"final words\"}\n"
             "{\"atMs\":100,\"final\":false,\"id\":3,\"side\":\"you\",\"text\":\"late draft\"}\n");
  write_file(dir("a") / "lines.jsonl",
             "{\"atMs\":900,\"final\":false,\"id\":2,\"side\":\"them\",\"text\":\"dr\"}\n"
             "not json\n"
             "{\"atMs\":50,\"id\":\"7\",\"side\":\"them\",\"text\":\"bad id\"}\n"
             "{\"atMs\":900,\"final\":false,\"id\":1,\"side\":\"you\"}\n"
             "{\"atMs\":900,\"final\":true,\"id\":2,\"side\":\"them\",\"text\":\"draft grown\"}\n"
             "{\"atMs\":300,\"final\":true,\"id\":9,\"side\":\"them\",\"text\":\"earlier\"}\n"
             "{\"atMs\":10,\"final\":true,\"id\":4,\"side\":\"them\",\"text\":\"cut in ha");
  // Of the four files two are listed. Segment 3 is acknowledged and 4.txt has the wrong extension;
  // segment -5 lacks its time and text, which read as 0 and "".
  write_file(dir("a") / "segments" / "2.json", R"({"acked":false,"at_ms":20,"seq":2,"text":"b"})");
  write_file(dir("a") / "segments" / "-5.json", R"({"acked":false,"seq":-5})");
  write_file(dir("a") / "segments" / "3.json", R"({"acked":true,"at_ms":1,"seq":3,"text":"c"})");
  write_file(dir("a") / "segments" / "4.txt", R"({"acked":false,"seq":4})");
  write_file(dir("b") / "session.json", R"({"session_id":12})");  // skipped: id not a string
  write_file(dir("c") / "session.json", "[1,2]");                 // skipped: not an object

  Json all = journal.list(false);
  ASSERT_EQ(all.size(), 1u);
  Json e = all[0];
  // The id comes from the record, "A", and not from the directory, "a".
  EXPECT_EQ(e["sessionId"], "A");
  EXPECT_EQ(e["meta"], Json({{"k", 1}}));
  EXPECT_EQ(e["at"], 5.0);
  EXPECT_EQ(e["stopped"], true);
  EXPECT_EQ(e["ended"], false);
  EXPECT_EQ(e["draft"], "d");
  EXPECT_EQ(e["hold"], 7);
  EXPECT_EQ(e["live"], false);
  Json expected_lines = Json::parse(R"([
    {"atMs":100,"current":false,"final":true,"id":3,"side":"you","text":"final words"},
    {"atMs":300,"current":true,"final":true,"id":9,"side":"them","text":"earlier"},
    {"atMs":900,"current":true,"final":true,"id":1,"side":"you","text":""},
    {"atMs":900,"current":true,"final":true,"id":2,"side":"them","text":"draft grown"}])");
  EXPECT_EQ(e["lines"], expected_lines);
  EXPECT_EQ(e["unacked"], Json::parse(R"([{"atMs":0,"seq":-5,"text":""},{"atMs":20,"seq":2,"text":"b"}])"));
}

TEST_F(JournalTest, DraftsOfOneLineAreWrittenAtMostOncePerInterval) {
  journal.open("s", nullptr);
  // Counts newlines in the file itself, so a draft that was held back is seen as a missing record.
  auto count = [&] {
    std::string t = read_file(dir("s") / "lines.jsonl");
    return std::count(t.begin(), t.end(), '\n');
  };
  // The drafts come at 0, 400 and 800 ms and only the first is written, so the interval is longer
  // than 800 ms. The loop leaves the clock at 1200 ms.
  for (int i = 0; i < 3; ++i) {
    journal.append(line(1, Side::Them, "d" + std::to_string(i), false, 0));
    clock.now += std::chrono::milliseconds(400);
  }
  EXPECT_EQ(count(), 1);
  // The throttle is kept per side and id, so the same id on the other side is a different line.
  journal.append(line(1, Side::You, "other side, same id", false, 0));
  EXPECT_EQ(count(), 2);
  // A final is written whatever the time since the last draft; otherwise the finished text could
  // be lost.
  journal.append(line(1, Side::Them, "final", true, 0));
  EXPECT_EQ(count(), 3);
  // After the final the line's throttle starts over.
  journal.append(line(1, Side::Them, "again", false, 0));
  EXPECT_EQ(count(), 4);
  clock.now += std::chrono::milliseconds(1500);
  // 1500 ms after the draft before it, a new draft is due again.
  journal.append(line(1, Side::Them, "later", false, 0));
  EXPECT_EQ(count(), 5);
}

TEST_F(JournalTest, RequestsThatMustNotCreateAnything) {
  // A mark never creates a record; an ack of a missing segment writes nothing; no current session
  // means appends are not journaled.
  EXPECT_TRUE(journal.mark("ghost", Json{{"ended", true}}));
  // True means that nothing went wrong, not that something was changed: there is no segment 4 to
  // acknowledge.
  EXPECT_TRUE(journal.ack("ghost", 4));
  journal.append(line(0, Side::You, "lost", true, 0));
  EXPECT_FALSE(fs::exists(dir("ghost")));
  EXPECT_TRUE(journal.list(false).empty());

  // An id that makes no directory name is refused and touches nothing, not even the root.
  for (const std::string id : {""}) {
    EXPECT_FALSE(journal.open(id, nullptr));
    EXPECT_FALSE(journal.segment(id, 1, "x", 0));
    EXPECT_FALSE(journal.ack(id, 1));
    EXPECT_FALSE(journal.mark(id, Json::object()));
    EXPECT_FALSE(journal.stop(id));
    EXPECT_FALSE(journal.done(id));
  }
  // Covers the whole test: the mark, the ack, the append without a session and the listing have
  // not created the root either.
  EXPECT_FALSE(fs::exists(tmp.path() / "Notetaker"));
}

TEST_F(JournalTest, SegmentRewriteClearsTheAckAndDoneRemovesTheSession) {
  journal.open("s", nullptr);
  journal.segment("s", 1, "a", 0);
  journal.ack("s", 1);
  // Writing a number again replaces its file with a new, unacknowledged one. Had the old ack
  // stayed, the new text would be missing from the unacked list.
  journal.segment("s", 1, "a again", 3);
  EXPECT_EQ(journal.list(false)[0]["unacked"], Json::parse(R"([{"atMs":3,"seq":1,"text":"a again"}])"));

  journal.append(line(0, Side::You, "x", true, 0));
  // The session is still the current one here, so done has to end it as well as delete its folder
  // with the lines and segments in it.
  ASSERT_TRUE(journal.done("s"));
  EXPECT_FALSE(fs::exists(dir("s")));
  EXPECT_TRUE(journal.list(false).empty());
  EXPECT_FALSE(journal.current_session());
}

// Both sessions are listed, but "b" was opened last and is the current one. An entry is live only
// if it is current and the caller says that a session is running.
TEST_F(JournalTest, ListMarksOnlyTheCurrentSessionLiveWhileRunning) {
  journal.open("a", nullptr);
  journal.open("b", nullptr);
  for (bool running : {false, true}) {
    for (const auto& e : journal.list(running))
      EXPECT_EQ(e["live"], running && e["sessionId"] == "b") << e["sessionId"];
  }
}

// Every file under a directory with its bytes, to show that a refused request touched nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Directories get an entry too, so a refused request that left only an empty folder behind would
  // still change the snapshot.
  for (auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return out;
}

// "call.42" and "call_42" share a directory. Requests for one must never change or delete the
// other's journal, its unacknowledged segment included.
TEST_F(JournalTest, IdsSharingADirectoryNeverTouchEachOthersJournal) {
  ASSERT_TRUE(journal.open("call.42", Json{{"client", "Ann"}}));
  journal.append(line(0, Side::Them, "my words", true, 5));
  ASSERT_TRUE(journal.segment("call.42", 1, "unsent", 5));
  ASSERT_TRUE(journal.stop("call.42"));
  // The test means something only while the two ids really map to one directory.
  ASSERT_EQ(journal_dir_name("call_42"), journal_dir_name("call.42"));
  const auto before = snapshot(dir("call_42"));

  struct Case { const char* name; std::function<bool()> request; };
  const Case cases[] = {
      {"open", [&] { return journal.open("call_42", Json{{"client", "Bob"}}); }},
      {"done", [&] { return journal.done("call_42"); }},
      {"mark", [&] { return journal.mark("call_42", Json{{"ended", true}}); }},
      {"stop", [&] { return journal.stop("call_42"); }},
      {"segment", [&] { return journal.segment("call_42", 1, "someone else's", 9); }},
      {"new segment", [&] { return journal.segment("call_42", 2, "someone else's", 9); }},
      {"ack", [&] { return journal.ack("call_42", 1); }},
  };
  // The requests run one after another on the same folder and are all compared with the first
  // snapshot, so the first case to fail names the request that changed something.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.request());
    EXPECT_EQ(snapshot(dir("call_42")), before);
  }
  // Lines written now go to no one's journal: the refused open did not become the current session.
  EXPECT_NE(journal.current_session(), std::optional<std::string>("call_42"));
  auto list = journal.list(false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["sessionId"], "call.42");
  EXPECT_EQ(list[0]["unacked"], Json::parse(R"([{"atMs":5,"seq":1,"text":"unsent"}])"));
  // The owner still can.
  EXPECT_TRUE(journal.ack("call.42", 1));
  EXPECT_TRUE(journal.done("call.42"));
  EXPECT_FALSE(fs::exists(dir("call_42")));
}

// File modes are POSIX; on Windows the user's local application-data folder is already private.
#ifndef _WIN32
TEST_F(JournalTest, JournalFilesArePrivate) {
  journal.open("s", Json{{"client", "Ann"}});
  journal.append(line(0, Side::You, "words", true, 0));
  journal.segment("s", 3, "x", 0);
  journal.open("s2", nullptr);
  journal.open("s", nullptr);  // archives lines.jsonl as a part file
  // Without the count, a walk that met no files would pass.
  int checked = 0;
  for (auto& e : fs::recursive_directory_iterator(tmp.path() / "Notetaker")) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, e.is_directory() ? 0700u : 0600u) << e.path();
    ++checked;
  }
  EXPECT_GE(checked, 6);  // s, s2, segments, session.json x2, part file, segment file
  // The walk does not return the folder it starts from, so the root's mode is checked by itself.
  struct stat root {};
  ASSERT_EQ(::lstat((tmp.path() / "Notetaker").c_str(), &root), 0);
  EXPECT_EQ(root.st_mode & 0777, 0700u);
}
#endif

// Drafts grow: the listed text of a line is its latest version, not its first.
TEST_F(JournalTest, TheLatestDraftOfALineIsListed) {
  journal.open("s", nullptr);
  journal.append(line(4, Side::You, "a", false, 0));
  clock.now += std::chrono::seconds(2);
  journal.append(line(4, Side::You, "ab", false, 0));
  clock.now += std::chrono::seconds(2);
  journal.append(line(5, Side::Them, "x", false, 0));
  journal.append(line(5, Side::Them, "xy", true, 0));
  auto lines = journal.list(false)[0]["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["text"], "ab");
  EXPECT_EQ(lines[1]["text"], "xy");
}

TEST(AtomicWrite, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir tmp;
  // A non-empty directory cannot be replaced by a rename.
  write_file(tmp / "target.json" / "keep", "old");
  EXPECT_FALSE(atomic_write_json(tmp / "target.json", Json{{"a", 1}}));
  EXPECT_EQ(read_file(tmp / "target.json" / "keep"), "old");
  // The only entry left must be the target, so a temporary file left beside it is caught whatever
  // its name.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "target.json");
  }
  EXPECT_EQ(entries, 1);

  // The keys are given as b, a and are written as a, b, without spaces.
  EXPECT_TRUE(atomic_write_json(tmp / "ok.json", Json{{"b", 2}, {"a", 1}}));
  EXPECT_EQ(read_file(tmp / "ok.json"), R"({"a":1,"b":2})");
}

#ifndef _WIN32
// Planted links and folders other users may write to: the write follows no link and refuses a
// shared folder; the file is private whatever the umask.
TEST(AtomicWrite, FollowsNoPlantedLinkAndRefusesASharedFolder) {
  // Only root may give a folder to another user, so without root those cases plant nothing and are
  // skipped.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<bool(const fs::path& dir, const fs::path& victim)> plant;  // false: needs root
    bool written;
  } cases[] = {
      {"nothing planted", [](auto&, auto&) { return true; }, true},
      {"a link at the target", [](const fs::path& d, const fs::path& v) {
         // The write succeeds by replacing the link: the target must end up as a regular file,
         // with the file the link pointed to unchanged.
         fs::create_symlink(v, d / "session.json");
         return true;
       }, true},
      {"a folder anyone may write to", [](const fs::path& d, auto&) { return ::chmod(d.c_str(), 0777) == 0; }, false},
      {"a sticky shared folder, like /tmp", [](const fs::path& d, auto&) { return ::chmod(d.c_str(), 01777) == 0; }, false},
      {"a folder of another user",
       [&](const fs::path& d, auto&) { return root && ::chown(d.c_str(), 65534, 65534) == 0; }, false},
      {"a folder writable by another group",
       [&](const fs::path& d, auto&) { return root && ::chown(d.c_str(), 0, 65534) == 0 && ::chmod(d.c_str(), 0770) == 0; },
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path d = tmp / "s", victim = tmp / "victim";
    fs::create_directories(d);
    ::chmod(d.c_str(), 0700);
    write_file(victim, "precious");
    if (!c.plant(d, victim)) continue;
    // With an empty umask the file's 0600 can come only from the write itself. The umask belongs
    // to the whole process, so it is put back right after the call.
    mode_t old = ::umask(0);
    EXPECT_EQ(atomic_write_json(d / "session.json", Json{{"a", 1}}), c.written);
    ::umask(old);
    EXPECT_EQ(read_file(victim), "precious");
    struct stat st {};
    if (c.written) {
      ASSERT_EQ(::lstat((d / "session.json").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(read_file(d / "session.json"), R"({"a":1})");
    }
    // Runs for refused writes as well: neither outcome may leave a temporary file in the folder.
    for (auto& e : fs::directory_iterator(d)) EXPECT_EQ(e.path().filename(), "session.json");
  }
}
#endif

TEST_F(JournalTest, ConcurrentAppendsAndOpensLoseOrTearNoRecord) {
  constexpr int kLines = 400;
  std::thread writer([&] {
    // Each line is final and has its own id, so the throttle holds none back and no two can merge.
    for (int i = 0; i < kLines; ++i) journal.append(line(i, Side::Them, "line " + std::to_string(i), true, i));
  });
  std::thread opener([&] {
    // Alternating between two ids makes almost every call change the current session, so part
    // files are made while the writer appends.
    for (int i = 0; i < 200; ++i) journal.open(i % 2 ? "one" : "two", nullptr);
  });
  writer.join();
  opener.join();
  int records = 0;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path() / "Notetaker")) {
    // Part files such as lines.part1.jsonl have this extension as well, so earlier parts are
    // counted together with the current one.
    if (e.path().extension() != ".jsonl") continue;
    std::istringstream in(read_file(e.path()));
    for (std::string row; std::getline(in, row);) {
      // With exceptions turned off, a torn row parses to a discarded value, and the failure can
      // show the row.
      Json rec = Json::parse(row, nullptr, false);
      ASSERT_FALSE(rec.is_discarded()) << row;
      ++records;
    }
  }
  // Lines appended before the first open had no current session and were not journaled.
  EXPECT_LE(records, kLines);
  int listed = 0;
  for (const auto& e : journal.list(false)) listed += static_cast<int>(e["lines"].size());
  // Ids are unique, so merging cannot lower the number: the listing must hold as many lines as the
  // files have rows.
  EXPECT_EQ(listed, records);
}

}  // namespace
}  // namespace kiv::notetaker
