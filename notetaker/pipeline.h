// Speech recognition: recognition jobs, the recogniser thread `kiv-stt`, the text clean-up and
// the loading of speech models into recognisers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "notetaker/channel.h"
#include "notetaker/events.h"
#include "notetaker/types.h"

namespace kiv::notetaker {

class Journal;

// The fixed English prompt of every run: the domain's words and carrier names.
extern const char* const kSpeechPrompt;

// Recognition threads for a machine with `logical_processors` (0 when unknown).
unsigned recognition_thread_count(unsigned logical_processors);

// Turns the collected text of a run into the line's text: annotations such as "[BLANK_AUDIO]",
// "(music)" or "*laughs*" removed, white space normalised, and known non-speech phrases
// ("Thank you.", "Okay!") or text without letters or digits turned into the empty text.
// Invalid UTF-8 is replaced first.
std::string clean_transcript(std::string_view collected);

// One segment of a run, as a speech backend returns it.
struct RawSegment {
  std::string text;
  float no_speech_prob = 0.0f;
};
struct RawResult {
  bool ok = false;
  std::string error;  // "speech to text failed: ..." when !ok
  std::vector<RawSegment> segments;
};

// What a speech library does for a recogniser: a full transcription of 16 kHz mono float audio
// with the fixed settings (greedy, English, the speech prompt, no timestamps, one segment).
class SpeechBackend {
 public:
  virtual ~SpeechBackend() = default;
  virtual RawResult run(std::span<const float> samples) = 0;
};

// One loaded speech model with its decoding state; used by one thread at a time.
class Recognizer {
 public:
  explicit Recognizer(std::unique_ptr<SpeechBackend> backend) : backend_(std::move(backend)) {}
  struct Result {
    bool ok = false;
    std::string text;   // when ok; possibly empty
    std::string error;  // when !ok
  };
  // Pads clips under 1 s to just over 1 s, runs the model, skips segments that are most likely
  // not speech, and cleans the text.
  Result transcribe(std::span<const float> samples);

 private:
  std::unique_ptr<SpeechBackend> backend_;
};

struct LoadedRecognizer {
  std::unique_ptr<Recognizer> recognizer;  // null on failure
  std::string error;                       // "can't load the speech model: ..." and the like
};
// Loads a model file with our speech library.
LoadedRecognizer load_recognizer(const std::filesystem::path& model, unsigned threads,
                                 const std::atomic<bool>* abort);

// A unit of recognition work.
struct RecognitionWork {
  std::vector<float> samples;
  std::uint64_t id = 0;
  Side side = Side::Them;
  std::uint64_t start_ms = 0;
  bool final = false;
};
// Answered once every job queued before it is done.
struct DrainMarker {
  OneShot<bool>::Sender reply;
};
using RecognitionJob = std::variant<RecognitionWork, DrainMarker>;
using JobQueue = Channel<RecognitionJob>;

// The final lines of a session, in the order they were produced.
class SessionTranscript {
 public:
  void append(TranscriptLine line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<TranscriptLine> copy() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<TranscriptLine> lines_;
};

// What the engine thread and the recogniser thread share.
struct RecognitionShared {
  std::shared_ptr<JobQueue> queue = std::make_shared<JobQueue>();
  std::shared_ptr<std::atomic<std::int64_t>> pending = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SessionTranscript> transcript = std::make_shared<SessionTranscript>();
};

// The body of `kiv-stt`: takes jobs in order until the queue closes or the abort flag is set.
void run_recognition(RecognitionShared shared, std::unique_ptr<Recognizer> main,
                     std::unique_ptr<Recognizer> fast, EventHub* events, Journal* journal);

}  // namespace kiv::notetaker
