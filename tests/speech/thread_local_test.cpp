// Code built for Windows holds no thread_local object with a destructor: the MinGW runtime runs
// such a destructor after it has freed the object's storage, so a thread ending frees memory that
// another thread may already be using (a crash far from the cause). Plain values and pointers are
// fine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders cross-built for Windows (the Linux platform folder is not).
const char* const kWindowsBuilt[] = {"speech", "notetaker", "tools/notetaker_cli", "tools/speech_cli"};

// Types a thread_local may have: trivially destructible values (a pointer is always one).
bool allowed_type(const std::string& type) {
  static const std::regex plain(
      R"((const\s+)?(bool|char|int|unsigned|long|long long|unsigned long|unsigned long long|float|double|DWORD|)"
      R"(std::u?int(8|16|32|64)_t|u?int(8|16|32|64)_t|std::size_t|size_t|std::mt19937(_64)?)\s*)");
  return type.find('*') != std::string::npos || std::regex_match(type, plain);
}

struct Finding {
  std::string where;
  std::string type;
};

std::vector<Finding> thread_locals_with_destructors() {
  // "thread_local [static] TYPE name [= ...|{...}];" on one line.
  static const std::regex decl(R"(thread_local\s+(static\s+)?([^;=({]*?)\s*\b([A-Za-z_]\w*)\s*(=|\{|;|\())");
  std::vector<Finding> out;
  for (const char* folder : kWindowsBuilt) {
    const fs::path root = fs::path(KIV_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const fs::path& p = entry.path();
      if (p.extension() != ".cpp" && p.extension() != ".h") continue;
      if (p.string().find("/platform/linux/") != std::string::npos) continue;
      std::ifstream in(p);
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        const auto comment = line.find("//");
        const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
        std::smatch m;
        if (std::regex_search(code, m, decl) && !allowed_type(m[2].str()))
          out.push_back({p.lexically_relative(KIV_SOURCE_DIR).string() + ":" + std::to_string(n), m[2].str()});
      }
    }
  }
  return out;
}

TEST(ThreadLocals, TheRuleRecognisesDeclarations) {
  struct Case {
    const char* type;
    bool allowed;
  } cases[] = {
      {"int", true},           {"DWORD", true},        {"std::mt19937_64", true}, {"Scratch*", true},
      {"const char*", true},   {"std::size_t", true},  {"std::vector<float>", false},
      {"std::string", false},  {"Scratch", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_type(c.type), c.allowed) << c.type;
}

TEST(ThreadLocals, NoneInCodeBuiltForWindowsHasADestructor) {
  std::ostringstream found;
  for (const auto& f : thread_locals_with_destructors()) found << "  " << f.where << ": " << f.type << "\n";
  EXPECT_EQ(found.str(), "") << "thread_local objects with destructors:\n" << found.str();
}

}  // namespace
