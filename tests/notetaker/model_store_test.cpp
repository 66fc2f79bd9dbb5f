// The catalogue, lookup, the ready rule and the status record; "model", "modelFetch" and "status"
// through the facade for a model that is already on disk (nothing is downloaded here).
#include <gtest/gtest.h>

#include "notetaker/lib.h"
#include "tests/notetaker/model_test_support.h"

namespace kiv::notetaker {
namespace {

using namespace kiv::notetaker::testing;

// Rows are compared by position, not looked up by name, because order matters: the first row is
// the default model.
TEST(ModelCatalogue, BuiltinRowsPointAtThePinnedRevision) {
  struct Row {
    const char* name;
    const char* file;
    std::uint64_t size;
    const char* sha256;
  };
  const Row expected[] = {
      {"base.en-q8_0", "ggml-base.en-q8_0.bin", 81781811,
       "a4d4a0768075e13cfd7e19df3ae2dbc4a68d37d36a7dad45e8410c9a34f8c87e"},
      {"base.en-q5_1", "ggml-base.en-q5_1.bin", 59721011,
       "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f"},
      {"tiny.en-q5_1", "ggml-tiny.en-q5_1.bin", 32166155,
       "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b"},
      {"base.en", "ggml-base.en.bin", 147964211,
       "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"},
      {"small.en", "ggml-small.en.bin", 487614201,
       "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d"},
  };
  const auto& rows = builtin_catalog();
  // Has to be fatal, since the loop below indexes `expected` by the catalogue's row count.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].file, expected[i].file);
    EXPECT_EQ(rows[i].size, expected[i].size);
    EXPECT_EQ(rows[i].sha256, expected[i].sha256);
    // The URL names a commit, not a branch, so the bytes behind it stay the ones that the size and
    // digest describe.
    EXPECT_EQ(rows[i].url, std::string("https://huggingface.co/ggerganov/whisper.cpp/resolve/"
                                       "5359861c739e955e79d9a303bcbc70fb988958b1/") +
                               expected[i].file);
  }
}

TEST(ModelCatalogue, JsonRowsAreCheckedWithAReadableError) {
  const std::string good_sha(64, 'a');
  // Builds a one-row list from a valid row with `patch` merged in. In a JSON merge patch a null
  // removes the key, so {"url": null} yields a row without a url, while an empty object leaves the
  // row valid.
  auto row = [&](Json patch) {
    Json r{{"name", "m"},
           {"file", "m.bin"},
           {"size", 10},
           {"url", "http://127.0.0.1:1/m.bin"},
           {"sha256", good_sha}};
    r.merge_patch(patch);
    return Json::array({r});
  };
  struct Case {
    const char* name;
    Json rows;
    const char* error_part;  // nullptr: accepted
  };
  // Rows are numbered from 1 in the error texts. The NUL cases pass an explicit length because a
  // string built from the bare literal would stop at the NUL: "..\0x" would shrink to "..", which
  // the case above already covers.
  const Case cases[] = {
      {"good row", row(Json::object()), nullptr},
      {"not a list", Json::object(), "non-empty list"},
      {"empty list", Json::array(), "non-empty list"},
      {"row not an object", Json::array({1}), "row 1"},
      {"missing url", row(Json{{"url", nullptr}}), "row 1"},
      {"size not a number", row(Json{{"size", "10"}}), "row 1"},
      {"upper-case digest", row(Json{{"sha256", std::string(64, 'A')}}), "64 lower-case hex"},
      {"short digest", row(Json{{"sha256", "abc"}}), "64 lower-case hex"},
      {"file with a directory", row(Json{{"file", "../m.bin"}}), "plain file name"},
      {"file that is a parent", row(Json{{"file", ".."}}), "plain file name"},
      {"NUL after a parent", row(Json{{"file", std::string("..\0x", 4)}}), "plain file name"},
      {"NUL inside", row(Json{{"file", std::string("m\0.bin", 6)}}), "plain file name"},
      {"line feed", row(Json{{"file", "m\n.bin"}}), "plain file name"},
      {"escape", row(Json{{"file", "m\x1b.bin"}}), "plain file name"},
      {"delete", row(Json{{"file", "m\x7f.bin"}}), "plain file name"},
      {"backslash", row(Json{{"file", "..\\m.bin"}}), "plain file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error_part) {
      auto rows = catalog_from_json(c.rows);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].size, 10u);
      continue;
    }
    try {
      catalog_from_json(c.rows);
      // Reached only if the bad rows did not throw. An exception of a type other than
      // std::runtime_error is not caught here and fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
  }
}

// A store over two made-up rows, for checks that only look at the disk. The digests are one letter
// repeated 64 times and match no real content, which works because readiness compares the side
// file's text and never hashes the model.
class ModelStoreFiles : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so `store` must stay below `catalog`, `rec`,
  // `occupied` and `tmp`. Both lambdas are evaluated when the store calls them, so a test can
  // change the directory's contents or `occupied` without building a new store.
  ModelStoreFiles()
      : catalog{{"base.en-q8_0", "a.bin", 1000, "http://127.0.0.1:9/a.bin", std::string(64, 'a')},
                {"tiny.en-q5_1", "t.bin", 500, "http://127.0.0.1:9/t.bin", std::string(64, 'b')}},
        store(
            catalog, [this] { return dir(); }, rec.hub, [this] { return occupied.load(); }) {}

  fs::path dir() { return tmp.path() / "models"; }
  void put(const std::string& file, const std::string& text) {
    fs::create_directories(dir());
    std::ofstream(dir() / file, std::ios::binary) << text;
  }
  // Creates or empties the file, then stretches it to `size`. The added bytes read as zeros, so a
  // model of any size can be faked without writing its content.
  void put_sized(const std::string& file, std::uint64_t size) {
    fs::create_directories(dir());
    std::ofstream(dir() / file).close();
    fs::resize_file(dir() / file, size);
  }

  TempDir tmp;
  Recorder rec;
  // Tells the store whether a session is running; status() uses it to decide if a partial file is
  // still being written.
  std::atomic<bool> occupied{false};
  std::vector<ModelEntry> catalog;
  ModelStore store;
};

// The name is taken as raw JSON, so null, a number or an array must fall back just like an unknown
// string instead of throwing. Upper case or a trailing space is enough to miss a row.
TEST_F(ModelStoreFiles, ResolveIsExactAndFallsBackToTheFirstRow) {
  struct Case {
    Json name;
    const char* row;
  };
  const Case cases[] = {{"tiny.en-q5_1", "tiny.en-q5_1"},
                        {"base.en-q8_0", "base.en-q8_0"},
                        {"TINY.en-q5_1", "base.en-q8_0"},
                        {"tiny.en-q5_1 ", "base.en-q8_0"},
                        {"nope", "base.en-q8_0"},
                        {Json(), "base.en-q8_0"},
                        {5, "base.en-q8_0"},
                        {Json::array({"tiny.en-q5_1"}), "base.en-q8_0"}};
  for (const auto& c : cases) EXPECT_EQ(store.resolve(c.name).name, c.row) << c.name.dump();
}

TEST_F(ModelStoreFiles, ReadyNeedsTheExactSizeAndTheDigestInTheSideFile) {
  // Equals the digest of catalog[0], the row under test.
  const std::string d(64, 'a');
  struct Case {
    const char* name;
    std::uint64_t size;  // of a.bin; 0 = no file
    std::optional<std::string> side;
    bool ready;
  };
  // White space is trimmed from both ends of the side file, and what remains must equal the whole
  // digest, case included. The 63-character prefix guards against a comparison that stops at the
  // shorter text, and 999 and 1001 bytes pin the size from both sides.
  const Case cases[] = {
      // The model's bytes are never read: zeros pass as long as size and side file agree.
      {"size and side file agree", 1000, d, true},
      {"side file with surrounding white space", 1000, " \n" + d + "\r\n\t", true},
      {"no side file", 1000, std::nullopt, false},
      {"side file names another digest", 1000, std::string(64, 'b'), false},
      {"side file in upper case", 1000, std::string(64, 'A'), false},
      {"side file with a prefix of the digest", 1000, d.substr(0, 63), false},
      {"model one byte short", 999, d, false},
      {"model one byte long", 1001, d, false},
      {"no model", 0, d, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a side file left by an earlier case would make "no side file" pass as ready.
    fs::remove_all(dir());
    if (c.size) put_sized("a.bin", c.size);
    if (c.side) put("a.bin.sha256", *c.side);
    EXPECT_EQ(store.is_ready(catalog[0]), c.ready);
  }
}

// A partial file counts as a running download only if a session is on and the file is not empty.
// With 500 bytes the state is "downloading" during a session and "missing" otherwise, but 500 is
// reported both times.
TEST_F(ModelStoreFiles, StatusTellsReadyDownloadingOrMissing) {
  struct Case {
    const char* name;
    bool ready;
    std::optional<std::uint64_t> part;
    bool session;
    const char* state;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"nothing on disk", false, std::nullopt, false, "missing", 0},
      {"partial file, no session", false, 500, false, "missing", 500},
      // An engine download runs inside a session and writes the partial file.
      {"partial file during a session", false, 500, true, "downloading", 500},
      {"empty partial file during a session", false, 0, true, "missing", 0},
      {"ready", true, std::nullopt, true, "ready", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::create_directories(dir());
    if (c.ready) {
      put_sized("a.bin", 1000);
      put("a.bin.sha256", std::string(64, 'a'));
    }
    // Tests whether a size was given, not whether it is non-zero: a part of 0 creates an empty
    // file, which differs from having none.
    if (c.part) put_sized("a.bin.part", *c.part);
    occupied = c.session;
    // The whole record is compared, so an added or dropped field fails here. Both totals come from
    // the catalogue row, whatever is on disk.
    EXPECT_EQ(store.status(catalog[0]), (Json{{"name", "base.en-q8_0"},
                                              {"state", c.state},
                                              {"bytes", c.bytes},
                                              {"total", 1000},
                                              {"sizeBytes", 1000}}));
  }
}

// Runs the same rules through the engine's JSON operations, with the built-in catalogue and a home
// directory that starts empty.
TEST(ModelFacade, ModelStatusAndFetchOfAModelOnDisk) {
  TempDir home;
  const auto& def = builtin_catalog().front();
  NoteTakerOptions options;
  options.home = home.path();
  NoteTakerEngine engine(options);
  std::vector<Json> events;
  // The sink fills a plain vector without a lock, which suits this test because a fetch of a ready
  // model must start no thread.
  engine.set_event_sink([&](const Json& e) { events.push_back(e); });

  // An unknown name means the default model.
  Json reply = engine.handle(Json{{"op", "model"}, {"model", "nope"}});
  EXPECT_EQ(reply, (Json{{"ok", true},
                         {"model",
                          {{"name", "base.en-q8_0"},
                           {"state", "missing"},
                           {"bytes", 0},
                           {"total", def.size},
                           {"sizeBytes", def.size}}}}));

  // The default model lands in HOME/models; a sparse file of the right size with its side file is
  // ready (the ready check never reads the model).
  fs::create_directories(home.path() / "models");
  std::ofstream(home.path() / "models" / def.file).close();
  // Only the length is set. Size and side file are all that readiness needs, so the built-in
  // digest can be written next to a file that does not have it.
  fs::resize_file(home.path() / "models" / def.file, def.size);
  std::ofstream(home.path() / "models" / (def.file + ".sha256")) << def.sha256;

  EXPECT_EQ(engine.handle(Json{{"op", "model"}})["model"]["state"], "ready");
  // "status" is given no model name, so it reports on the default row, as "model" does above.
  EXPECT_EQ(engine.handle(Json{{"op", "status"}})["model"]["state"], "ready");
  EXPECT_EQ(engine.handle(Json{{"op", "status"}})["model"]["name"], "base.en-q8_0");
  // A ready model: "ready", and nothing else happens (no thread, no event, no network).
  EXPECT_EQ(engine.handle(Json{{"op", "modelFetch"}, {"model", "base.en-q8_0"}}),
            (Json{{"ok", true}, {"state", "ready"}}));
  EXPECT_FALSE(engine.models().download_state().active);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace kiv::notetaker
