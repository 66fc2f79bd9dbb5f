// Test doubles for running note-taker sessions without a sound server or a speech model: a model
// that the store considers ready, scripted recognisers and captures that post nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "notetaker/capture.h"
#include "notetaker/engine.h"
#include "notetaker/model.h"
#include "notetaker/pipeline.h"
#include "notetaker/platform/platform.h"
#include "tests/support/test_util.h"

namespace kiv::test {

inline const std::string kFakeDigest(64, 'a');

// A platform whose consent a test sets and which records what it was asked to do.
class FakePlatform : public notetaker::Platform {
 public:
  std::string consent = "granted";
  std::vector<notetaker::SettingsPane> opened;
  std::atomic<int> awake{0};
  std::string name() const override { return "linux"; }
  std::uint32_t os_build() const override { return 0; }
  std::string mic_consent() const override { return consent; }
  void open_settings(notetaker::SettingsPane pane) override { opened.push_back(pane); }
  void keep_awake(bool on) override { awake += on ? 1 : -1; }
  unsigned processor_count() const override { return 2; }
};

// A catalogue row whose file exists in `home`/models with the right size and side file, so the
// store's ready rule holds (it never reads the model itself).
inline notetaker::ModelEntry make_ready_model(const std::filesystem::path& home, std::string name,
                                              std::string file) {
  notetaker::ModelEntry row{std::move(name), std::move(file), 4, "http://127.0.0.1:9/unused", kFakeDigest};
  write_file(home / "models" / row.file, "ggml");
  write_file(home / "models" / (row.file + ".sha256"), kFakeDigest);
  return row;
}

// A speech backend that answers through a function (default: the text " words").
class FunctionBackend : public notetaker::SpeechBackend {
 public:
  using Fn = std::function<notetaker::RawResult(std::span<const float>)>;
  explicit FunctionBackend(Fn fn) : fn_(std::move(fn)) {}
  notetaker::RawResult run(std::span<const float> samples) override { return fn_(samples); }

 private:
  Fn fn_;
};

// Answers `text` only for audio that holds speech (a sample above 0.01, i.e. -40 dB), and nothing
// for silence or an empty clip, as a real recogniser does: audio lost on the way shows as a lost
// line instead of being hidden by a double that answers anything.
inline bool holds_speech(std::span<const float> samples) {
  for (float x : samples)
    if (x > 0.01f || x < -0.01f) return true;
  return false;
}

inline FunctionBackend::Fn say(std::string text) {
  return [text](std::span<const float> samples) {
    if (!holds_speech(samples)) return notetaker::RawResult{true, {}, {}};
    return notetaker::RawResult{true, {}, {{text, 0.0f}}};
  };
}

// A capture that delivers nothing by itself; tests post SamplesMsg into the inbox themselves.
inline notetaker::CaptureStart quiet_capture(notetaker::Side side) {
  notetaker::CaptureStart s;
  s.handle.emplace(side == notetaker::Side::Them ? "loopback" : "mic",
                   std::make_shared<std::atomic<bool>>(false), std::thread());
  return s;
}

// Hooks with a scripted recogniser and quiet captures.
inline std::shared_ptr<notetaker::EngineHooks> scripted_hooks(FunctionBackend::Fn speech = say(" words")) {
  auto hooks = std::make_shared<notetaker::EngineHooks>();
  hooks->load_recognizer = [speech](const std::filesystem::path&, unsigned, const std::atomic<bool>*,
                                    std::string*) {
    return std::make_unique<notetaker::Recognizer>(std::make_unique<FunctionBackend>(speech));
  };
  hooks->start_capture = [](notetaker::Side side, std::uint64_t, std::shared_ptr<notetaker::Inbox>) {
    return quiet_capture(side);
  };
  return hooks;
}

}  // namespace kiv::test
