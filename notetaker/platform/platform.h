// What the note-taker needs from the operating system, behind one interface so that each platform
// (and each test) brings its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kiv::notetaker {

// The desktop settings the page can send the user to: the sound devices, or the microphone's
// privacy switch.
enum class SettingsPane { Sound, Microphone };

class Platform {
 public:
  virtual ~Platform() = default;
  // "linux", "windows", ...
  virtual std::string name() const = 0;
  // The operating system's build number, 0 when there is none.
  virtual std::uint32_t os_build() const = 0;
  // Microphone consent: "granted", "denied" or "restricted".
  virtual std::string mic_consent() const = 0;
  // Opens the desktop's settings at a pane. Does not wait; failures are ignored.
  virtual void open_settings(SettingsPane pane) = 0;
  // Keeps the system awake while a session runs (true) or lets it sleep again (false).
  virtual void keep_awake(bool on) = 0;
  // Number of logical processors.
  virtual unsigned processor_count() const = 0;
};

// The platform this program runs on. `consent` overrides the microphone consent answer
// ("granted", "denied" or "restricted"); empty keeps the platform's own.
std::shared_ptr<Platform> make_native_platform(std::string consent = {});

}  // namespace kiv::notetaker
