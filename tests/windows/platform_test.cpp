// The Windows platform layer under its real system calls (run under Wine in CI): the data folder
// from LOCALAPPDATA under a user name with non-ASCII letters, file replacement over an existing file,
// the consent store and build number in the registry, text handling without GLib, SHA-256 and base64.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "notetaker/data_dir.h"
#include "notetaker/journal.h"
#include "notetaker/lib.h"
#include "notetaker/model.h"
#include "notetaker/pipeline.h"
#include "notetaker/platform/crypto.h"
#include "notetaker/platform/system.h"
#include "notetaker/platform/text.h"
#include "notetaker/platform/windows/platform.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/test_util.h"

namespace kiv::notetaker {
namespace {
namespace fs = std::filesystem;
using kiv::test::TempDir;

// Sets (or removes, for null) a variable in the process environment for one scope.
class EnvVar {
 public:
  EnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buf, n);
    SetEnvironmentVariableW(name, value);
  }
  ~EnvVar() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

std::string slurp(const fs::path& p) { return kiv::test::read_file(p); }

TEST(WindowsDataFolder, LocalAppDataUnderANonAsciiUserNameHoldsJournalsAndModels) {
  TempDir tmp;
  // "Zoë Ñúñez-Łukasz 山田": Latin-1, Latin Extended and CJK letters in one user folder.
  const fs::path local = tmp.path() / L"Users" / L"Zo\u00eb \u00d1\u00fa\u00f1ez-\u0141ukasz \u5c71\u7530" / L"AppData" / L"Local";
  fs::create_directories(local);
  EnvVar a(L"KIV_AUDIO_HOME", nullptr), b(L"LOCALAPPDATA", local.c_str());
  EXPECT_EQ(data_directory(), local / "KIV");

  NoteTakerOptions o;
  o.platform = std::make_shared<kiv::test::FakePlatform>();
  NoteTakerEngine engine(std::move(o));
  EXPECT_EQ(engine.handle(Json{{"op", "journalOpen"}, {"sessionId", "call-1"}, {"meta", {{"client", "Zoë"}}}}),
            Json({{"ok", true}}));
  EXPECT_EQ(engine.handle(Json{{"op", "journalSegment"}, {"sessionId", "call-1"}, {"seq", 1}, {"text", "hi"}}),
            Json({{"ok", true}}));
  const fs::path session = local / "KIV" / "Notetaker" / "call-1";
  ASSERT_TRUE(fs::exists(session / "session.json"));
  EXPECT_TRUE(fs::exists(session / "segments" / "1.json"));
  const Json journals = engine.handle(Json{{"op", "journals"}})["journals"];
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_EQ(journals[0]["meta"]["client"], "Zoë");
  EXPECT_EQ(journals[0]["unacked"].size(), 1u);
  EXPECT_EQ(engine.models().models_dir(), local / "KIV" / "models");
  // The status check reads the models folder through the same path.
  EXPECT_EQ(engine.handle(Json{{"op", "model"}})["model"]["state"], "missing");
}

TEST(WindowsDataFolder, KivAudioHomeWithNonAsciiLettersIsUsedAsItIs) {
  TempDir tmp;
  const fs::path home = tmp.path() / L"d\u00e9j\u00e0 vu";
  EnvVar a(L"KIV_AUDIO_HOME", home.c_str());
  EXPECT_EQ(data_directory(), home);
  Journal journal([] { return data_directory() / "Notetaker"; });
  journal.open("s", Json(nullptr));
  EXPECT_TRUE(fs::exists(home / "Notetaker" / "s" / "session.json"));
}

TEST(WindowsFiles, AtomicWriteReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp.path() / L"\u00e9t\u00e9" / "session.json";
  ASSERT_TRUE(atomic_write_json(target, Json{{"v", 1}}));
  // A plain rename over an existing file fails on Windows; the replacement must not.
  ASSERT_TRUE(atomic_write_json(target, Json{{"v", 2}}));
  EXPECT_EQ(slurp(target), R"({"v":2})");
  int files = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(WindowsFiles, FailedReplacementKeepsTheOldFileAndRemovesTheTemporaryOne) {
  TempDir tmp;
  const fs::path target = tmp.path() / "rec.json";
  ASSERT_TRUE(atomic_write_json(target, Json{{"v", 1}}));
  // Another program holds the target open without sharing delete access: the move must fail.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(atomic_write_json(target, Json{{"v", 2}}));
  CloseHandle(held);
  EXPECT_EQ(slurp(target), R"({"v":1})");
  int files = 0;
  for (auto& e : fs::directory_iterator(tmp.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(WindowsFiles, AppendedLinesSurviveAndReopenArchivesThePart) {
  TempDir tmp;
  Journal journal([&] { return tmp.path(); });
  journal.open("s", Json(nullptr));
  journal.append(TranscriptLine{0, Side::Them, "hello", true, 10});
  journal.sync();
  // The line is on disk while the file is still open for appending (shared for reading).
  EXPECT_EQ(slurp(tmp / "s/lines.jsonl"), "{\"atMs\":10,\"final\":true,\"id\":0,\"side\":\"them\",\"text\":\"hello\"}\n");
  journal.stop("s");
  // Re-opening renames the open line file to a part file, which needs it closed first on Windows.
  journal.open("s", Json(nullptr));
  EXPECT_TRUE(fs::exists(tmp / "s/lines.part1.jsonl"));
  EXPECT_FALSE(fs::exists(tmp / "s/lines.jsonl"));
  journal.append(TranscriptLine{0, Side::You, "again", true, 5});
  const Json list = journal.list(false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["lines"].size(), 2u);
  // Done removes the directory although a line file was open in it.
  journal.done("s");
  EXPECT_FALSE(fs::exists(tmp / "s"));
}

TEST(WindowsFiles, ReplaceFileOverAnExistingTarget) {
  TempDir tmp;
  kiv::test::write_file(tmp / "a", "new");
  kiv::test::write_file(tmp / "b", "old");
  EXPECT_TRUE(os::replace_file(tmp / "a", tmp / "b"));
  EXPECT_EQ(slurp(tmp / "b"), "new");
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_FALSE(os::replace_file(tmp / "missing", tmp / "b"));
  EXPECT_FALSE(os::error_text().empty());
}

// Writes (or deletes, for null) the consent value of one key; restored at the end of the scope.
class ConsentValue {
 public:
  ConsentValue(HKEY root, const std::wstring& key, const wchar_t* value) : root_(root), key_(key) {
    HKEY h;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
      return;
    if (value)
      RegSetValueExW(h, L"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    else
      RegDeleteValueW(h, L"Value");
    RegCloseKey(h);
  }
  ~ConsentValue() {
    HKEY h;
    if (RegOpenKeyExW(root_, key_.c_str(), 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
      RegDeleteValueW(h, L"Value");
      RegCloseKey(h);
    }
  }

 private:
  HKEY root_;
  std::wstring key_;
};

TEST(WindowsConsent, TheConsentStoreDecidesTheMicrophoneAnswer) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
  const std::wstring desktop = key + L"\\NonPackaged";
  struct Case {
    const wchar_t *machine, *user, *desktop_apps;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, "granted"},
      {L"Allow", L"Allow", L"Allow", "granted"},
      {L"Deny", nullptr, nullptr, "restricted"},
      {L"Deny", L"Deny", L"Deny", "restricted"},  // the machine-wide value wins
      {nullptr, L"Deny", nullptr, "denied"},
      {L"Allow", L"Allow", L"Deny", "denied"},  // desktop apps switched off
      {nullptr, L"deny", nullptr, "granted"},   // the rule compares exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ConsentValue m(HKEY_LOCAL_MACHINE, key, c.machine), u(HKEY_CURRENT_USER, key, c.user),
        d(HKEY_CURRENT_USER, desktop, c.desktop_apps);
    EXPECT_EQ(win::read_mic_consent(), c.expected);
    EXPECT_EQ(make_native_platform()->mic_consent(), c.expected);
  }
  // A consent given on the command line overrides the store.
  ConsentValue u(HKEY_CURRENT_USER, key, L"Deny");
  EXPECT_EQ(make_native_platform("granted")->mic_consent(), "granted");
}

TEST(WindowsPlatform, BuildNumberAndStatus) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {{"19045", 19045u}, {"+22631", 22631u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
               {"", std::nullopt}, {"+", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt},
               {" 1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(win::parse_build_number(c.text), c.value) << c.text;
  // Whatever system runs the test reports a real build number.
  EXPECT_GT(win::read_os_build(), 0u);
  auto platform = make_native_platform();
  EXPECT_EQ(platform->name(), "windows");
  EXPECT_GE(platform->processor_count(), 1u);
  EXPECT_EQ(win::settings_command_line(SettingsPane::Sound), L"explorer.exe \"ms-settings:sound\"");
  EXPECT_EQ(win::settings_command_line(SettingsPane::Microphone), L"explorer.exe \"ms-settings:privacy-microphone\"");
  NoteTakerOptions o;
  TempDir tmp;
  o.home = tmp.path();
  NoteTakerEngine engine(std::move(o));
  const Json status = engine.handle(Json{{"op", "status"}});
  EXPECT_EQ(status["platform"], "windows");
  EXPECT_EQ(status["osBuild"], win::read_os_build());
}

TEST(WindowsText, DecodingAndCharacterClassesFollowGlib) {
  // Each byte of a broken sequence becomes one U+FFFD, as g_utf8_make_valid does.
  EXPECT_EQ(text::to_scalars("a\xC3\xA9z"), U"a\u00e9z");
  EXPECT_EQ(text::to_scalars("a\xE2\x82z"), U"a\uFFFD\uFFFDz");
  EXPECT_EQ(text::to_scalars("\xC0\xAF"), U"\uFFFD\uFFFD");           // overlong
  EXPECT_EQ(text::to_scalars("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(text::to_scalars(std::string_view("a\0b", 3)), U"a\uFFFDb");
  EXPECT_EQ(text::to_utf8(U"\u00e9\u5c71\U0001F600"), "\xC3\xA9\xE5\xB1\xB1\xF0\x9F\x98\x80");
  EXPECT_TRUE(text::is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(text::is_valid_utf8("caf\xC3"));
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\f', char32_t(0xA0), char32_t(0x2003), char32_t(0x3000)})
    EXPECT_TRUE(text::is_space(c)) << std::hex << unsigned(c);
  for (char32_t c : {U'a', U'\v', U'-', char32_t(0x200B)}) EXPECT_FALSE(text::is_space(c)) << std::hex << unsigned(c);
  for (char32_t c : {U'a', U'Z', U'7', char32_t(0xE9), char32_t(0x5C71), char32_t(0x0416)})
    EXPECT_TRUE(text::is_alnum(c)) << std::hex << unsigned(c);
  for (char32_t c : {U' ', U'.', U'[', char32_t(0x2014)}) EXPECT_FALSE(text::is_alnum(c)) << std::hex << unsigned(c);
  EXPECT_EQ(text::to_lower(U'A'), U'a');
  EXPECT_EQ(text::to_lower(char32_t(0xC9)), char32_t(0xE9));
  EXPECT_EQ(text::to_lower(char32_t(0x0416)), char32_t(0x0436));
  EXPECT_EQ(text::to_lower(U'7'), U'7');
  // The clean-up that uses them: annotations and known non-speech phrases go.
  EXPECT_EQ(clean_transcript(" [music] Hello \xe3\x80\x80 there (laughs) "), "Hello there");
}

TEST(WindowsCrypto, Sha256AndBase64) {
  Sha256 h;
  h.update("abc", 3);
  EXPECT_EQ(h.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 empty;
  EXPECT_EQ(empty.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempDir tmp;
  kiv::test::write_file(tmp.path() / L"\u00fc.bin", std::string(3 * 1024 * 1024 + 5, 'x'));
  EXPECT_EQ(sha256_of_file(tmp.path() / L"\u00fc.bin").size(), 64u);
  EXPECT_THROW(sha256_of_file(tmp / "missing"), std::runtime_error);
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string(300, '\xff')).size(), 400u);  // no line breaks in long text
}

}  // namespace
}  // namespace kiv::notetaker
