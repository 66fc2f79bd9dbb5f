// The asset table: brotli entries looked up by exact path, served with their content types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/assets.h"

using namespace kiv::framework;

namespace {

// Checks the asset table from both ends: tables built by hand in the test, and tables generated by
// the kiv-assetpack program. The hand-built entries point into compressed strings that must stay
// alive while the table is read. The packer tests run the real binary through the shell in a fresh
// folder under /tmp, then either compile and run its output or compare the generated source text.
TEST(Assets, ReadsEntriesByExactPathAndRefusesOthers) {
  std::string html = "<!doctype html><title>Kiv</title>";
  std::string big(200000, 'x');
  // Every seventh byte becomes a letter, 'a' at 0, 'h' at 7, 'o' at 14, so the content isn't one
  // uniform run.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::string empty;
  std::string c1 = brotli_compress(html), c2 = brotli_compress(big), c3 = brotli_compress(empty);
  // Half of a valid stream, listed below with the full uncompressed size, so decompression can't
  // reach the stated length.
  std::string corrupt = c2.substr(0, c2.size() / 2);
  AssetEntry entries[] = {
      {"/index.html", reinterpret_cast<const uint8_t*>(c1.data()), c1.size(), html.size()},
      {"/scripts/main.0123456789abcdef.js", reinterpret_cast<const uint8_t*>(c2.data()), c2.size(), big.size()},
      {"/empty.txt", reinterpret_cast<const uint8_t*>(c3.data()), c3.size(), 0},
      {"/broken.js", reinterpret_cast<const uint8_t*>(corrupt.data()), corrupt.size(), big.size()},
  };
  AssetTable table{entries, 4};
  EXPECT_EQ(table.read("/index.html"), html);
  EXPECT_EQ(table.read("/scripts/main.0123456789abcdef.js"), big);
  // An empty asset is found and has no bytes, which differs from the missing result expected for
  // the paths below.
  EXPECT_EQ(table.read("/empty.txt"), "");
  EXPECT_FALSE(table.read("/broken.js")) << "a damaged entry is not served as if whole";
  // Lookup does no normalising: case, a missing leading slash, a trailing slash and dot segments
  // each make a different path.
  for (const char* miss : {"/", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html", ""})
    EXPECT_FALSE(table.read(miss)) << miss;
}

TEST(Assets, ContentTypes) {
  // The upper-case .TTF shows that the extension's case is ignored, and /dir.d/noext that a dot in
  // a folder name doesn't start an extension.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_expo/static/js/web/a.js", "text/javascript; charset=utf-8"},
      {"/metadata.json", "application/json"},
      {"/assets/fonts/Inter-600.TTF", "font/ttf"},
      {"/assets/kiv/icon.png", "image/png"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/a.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
  };
  for (auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// The packer's output table, compiled into a throw-away program, serves what was packed.
TEST(Assets, PackerOutputCompilesAndRoundTrips) {
  std::string bin = std::string(KIV_BINARY_DIR) + "/tools/assetpack/kiv-assetpack";
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/kiv-pack-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir / "in/assets/kiv");
  std::ofstream(dir / "in/index.html") << "<p>hi</p>";
  // The quotes and space in the name must survive as a string in the generated C++. The explicit
  // length 6 keeps the bytes from the NUL onwards, which a plain C string would lose.
  std::ofstream(dir / "in/assets/kiv/a \"b\".png", std::ios::binary) << std::string("\x89PNG\0\1", 6);
  std::string cmd = bin + " " + (dir / "in").string() + " " + (dir / "t.cpp").string() + " " + (dir / "t.bin").string() +
                    " kiv::test::table";
  // A fatal check, because without the generated files the compile step below has nothing to
  // build.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // This program reports through its exit code: 0 only if the table has exactly two entries and
  // both read back as packed. The size of 6 covers the embedded NUL.
  std::ofstream(dir / "main.cpp") << R"(#include "framework/assets.h"
#include <cstdio>
namespace kiv::test { const kiv::framework::AssetTable& table(); }
int main() {
  auto& t = kiv::test::table();
  auto a = t.read("/index.html");
  auto b = t.read("/assets/kiv/a \"b\".png");
  return t.count == 2 && a && *a == "<p>hi</p>" && b && b->size() == 6 ? 0 : 1;
})";
  std::string compile = "c++ -std=c++20 -I" + std::string(KIV_SOURCE_DIR) + " " + (dir / "main.cpp").string() + " " +
                        (dir / "t.cpp").string() + " " + std::string(KIV_SOURCE_DIR) + "/framework/assets.cpp -lbrotlienc -lbrotlidec -o " +
                        (dir / "prog").string();
  ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
  EXPECT_EQ(std::system((dir / "prog").c_str()), 0);
  std::filesystem::remove_all(dir);
}

// A compiler cache never reads the .incbin file: the generated source itself must change when
// only an asset's bytes do, even when every size stays the same.
TEST(Assets, PackerSourceChangesWithTheContentAlone) {
  std::string bin = std::string(KIV_BINARY_DIR) + "/tools/assetpack/kiv-assetpack";
  char tmpl[] = "/tmp/kiv-pack-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  // Packs a folder holding one index.html with the given text and returns the generated source.
  // The paths are the same on each call, so they can't cause a difference between results.
  auto pack = [&](const std::string& text) {
    std::filesystem::remove_all(dir / "in");
    std::filesystem::create_directories(dir / "in");
    std::ofstream(dir / "in/index.html") << text;
    std::string cmd = bin + " " + (dir / "in").string() + " " + (dir / "t.cpp").string() + " " +
                      (dir / "t.bin").string() + " table";
    // EXPECT rather than ASSERT, since a fatal GoogleTest assertion needs a function returning
    // void and this lambda returns a string.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream is(dir / "t.cpp");
    return std::string((std::istreambuf_iterator<char>(is)), {});
  };
  // Both texts are 8 bytes long, so the uncompressed size can't tell them apart. The third run
  // repeats the first to show that equal input gives identical source.
  std::string a = pack("<p>a</p>"), b = pack("<p>b</p>"), again = pack("<p>a</p>");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, again);
  std::filesystem::remove_all(dir);
}

}  // namespace
