// Linux platform layer. There is no consent store for the microphone on a plain Linux desktop, so
// consent is "granted" unless the program (or a test) says otherwise.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "notetaker/platform/platform.h"

extern char** environ;

namespace kiv::notetaker {
namespace {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::filesystem::path candidate = std::filesystem::path(p.substr(start, end - start)) / name;
    if (!candidate.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Starts a program without waiting for it; a reaper thread collects it so no zombie is left.
void spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return;
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(std::string consent) : consent_(std::move(consent)) {}
  std::string name() const override { return "linux"; }
  std::uint32_t os_build() const override { return 0; }
  std::string mic_consent() const override { return consent_.empty() ? "granted" : consent_; }

  void open_settings(SettingsPane pane) override {
    const bool sound = pane == SettingsPane::Sound;
    // GNOME and KDE settings programs, when present; nothing happens otherwise.
    if (auto gcc = find_program("gnome-control-center"); !gcc.empty()) {
      spawn_detached({gcc, sound ? "sound" : "privacy"});
    } else if (auto kde = find_program("systemsettings"); !kde.empty()) {
      spawn_detached({kde, "kcm_pulseaudio"});
    }
  }

  void keep_awake(bool on) override {
    // A child "systemd-inhibit ... sleep infinity" holds the inhibitor lock while it lives.
    if (on && inhibitor_ == 0) {
      auto inhibit = find_program("systemd-inhibit");
      auto sleep = find_program("sleep");
      if (inhibit.empty() || sleep.empty()) return;
      std::vector<std::string> argv = {inhibit, "--what=idle:sleep", "--who=Kiv Desk",
                                       "--why=A call is being transcribed", sleep, "infinity"};
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      // Without a system bus the helper fails; its complaint is not ours to print.
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) inhibitor_ = pid;
      posix_spawn_file_actions_destroy(&fa);
    } else if (!on && inhibitor_ != 0) {
      kill(inhibitor_, SIGTERM);
      int status = 0;
      waitpid(inhibitor_, &status, 0);
      inhibitor_ = 0;
    }
  }

  unsigned processor_count() const override {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
  }

 private:
  std::string consent_;
  pid_t inhibitor_ = 0;
};

}  // namespace

std::shared_ptr<Platform> make_native_platform(std::string consent) {
  return std::make_shared<LinuxPlatform>(std::move(consent));
}

}  // namespace kiv::notetaker
