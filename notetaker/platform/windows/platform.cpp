// Windows platform layer: the consent store and build number from the registry (read only),
// settings pages through explorer.exe and "ms-settings:" addresses, stay-awake through
// SetThreadExecutionState, the processor count from GetSystemInfo.
#include <windows.h>

#include "notetaker/platform/platform.h"
#include "notetaker/platform/windows/platform.h"
#include "notetaker/platform/windows/wide.h"

namespace kiv::notetaker {

namespace win {

namespace {

constexpr const wchar_t* kConsentKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

// A text value, or nothing when the key or value cannot be read or is not text.
std::optional<std::wstring> read_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  const DWORD flags = RRF_RT_REG_SZ;
  if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  // Bounded: consent and build values are short; anything large is not one of them.
  if (size > 4096) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), name, flags, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

bool says_deny(HKEY root, const std::wstring& key) {
  auto v = read_text(root, key, L"Value");
  return v && *v == L"Deny";
}

}  // namespace

std::string read_mic_consent() {
  const std::wstring key = kConsentKey;
  if (says_deny(HKEY_LOCAL_MACHINE, key)) return "restricted";
  if (says_deny(HKEY_CURRENT_USER, key)) return "denied";
  if (says_deny(HKEY_CURRENT_USER, key + L"\\NonPackaged")) return "denied";
  return "granted";
}

std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t read_os_build() {
  auto v = read_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber");
  if (!v) return 0;
  return parse_build_number(narrow(*v)).value_or(0);
}

std::wstring settings_command_line(SettingsPane pane) {
  const wchar_t* address = pane == SettingsPane::Sound ? L"ms-settings:sound" : L"ms-settings:privacy-microphone";
  return L"explorer.exe \"" + std::wstring(address) + L"\"";
}

}  // namespace win

namespace {

class WindowsPlatform final : public Platform {
 public:
  explicit WindowsPlatform(std::string consent) : consent_(std::move(consent)) {}
  std::string name() const override { return "windows"; }
  std::uint32_t os_build() const override { return win::read_os_build(); }
  std::string mic_consent() const override { return consent_.empty() ? win::read_mic_consent() : consent_; }

  void open_settings(SettingsPane pane) override {
    // The launch is not waited for and a failure is not the caller's concern.
    std::wstring cmd = win::settings_command_line(pane);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }

  // The engine thread turns it on at session start and off at the end; the request belongs to the
  // calling thread, which is the one that lives as long as the session.
  void keep_awake(bool on) override {
    SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
  }

  unsigned processor_count() const override {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
  }

 private:
  std::string consent_;
};

}  // namespace

std::shared_ptr<Platform> make_native_platform(std::string consent) {
  return std::make_shared<WindowsPlatform>(std::move(consent));
}

}  // namespace kiv::notetaker
