/*
 * Turns queued audio segments into transcript lines. run_recognition takes one item at a time and
 * has a Recognizer pad the samples, run the speech backend and clean the text. A line that is not
 * empty then goes to the journal, the event hub and, when final, the transcript. load_recognizer
 * builds a Recognizer on the speech library, or returns an error text with a null pointer. The
 * loop shares a pending counter and an abort flag with its caller, and lowers the counter once per
 * job unless an abort ends it first.
 */
#include "notetaker/pipeline.h"

#include <algorithm>
#include <set>
#include <utility>

#include "config/speech_prompt.h"
#include "notetaker/journal.h"
#include "notetaker/notices.h"
#include "notetaker/platform/system.h"
#include "notetaker/platform/text.h"

#ifdef KIV_HAVE_SPEECH
#include "speech/speech.h"
#endif

namespace kiv::notetaker {

const char* const kSpeechPrompt = config::kSpeechPrompt;

namespace {

constexpr std::size_t kOneSecond = 16000;
constexpr std::size_t kPaddedLength = 16100;
constexpr float kSkipNoSpeechAbove = 0.8f;
constexpr std::int64_t kFastWhenPending = 3;

using text::to_scalars;
using text::to_utf8;

// A square bracket opens an annotation anywhere, but "(" and "*" do so only at the start or after
// a space, so "f(x)" and "2*3" survive. The first closer ends it, without nesting: "[a [b] c]"
// leaves " c]".
std::u32string remove_annotations(const std::u32string& t) {
  std::u32string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    char32_t closer = 0;
    if (c == U'[') {
      closer = U']';
    } else if ((c == U'(' || c == U'*') && (i == 0 || text::is_space(t[i - 1]))) {
      closer = c == U'(' ? U')' : U'*';
    }
    if (closer) {
      size_t j = t.find(closer, i + 1);
      // An opener without a closer is kept as ordinary text, so the words after it are not lost.
      if (j != std::u32string::npos) {
        i = j;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Leading spaces are dropped because the output is still empty, and trailing ones stay pending and
// are never written. This also closes the gap an annotation leaves: "so [noise] yes" ends as "so
// yes".
std::u32string normalise_spaces(const std::u32string& t) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : t) {
    if (text::is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Ignores case and outer punctuation but needs the whole text to match: "Thank you." is dropped,
// "Okay, thank you" is kept.
bool is_non_speech(const std::u32string& candidate) {
  static const std::set<std::u32string> phrases = {U"you", U"thank you", U"thanks for watching", U"bye",
                                                   U"thank you for watching", U"okay"};
  size_t b = 0, e = candidate.size();
  while (b < e && !text::is_alnum(candidate[b])) ++b;
  while (e > b && !text::is_alnum(candidate[e - 1])) --e;
  // Empty text or punctuation alone has nothing to show.
  if (b == e) return true;
  std::u32string cmp;
  for (size_t i = b; i < e; ++i) cmp.push_back(text::to_lower(candidate[i]));
  return phrases.count(cmp) > 0;
}

}  // namespace

// From 8 up the count is halved and capped: 8 gives 4, 12 gives 6, 32 gives 8. Zero gives 4, and 1
// gives 2.
unsigned recognition_thread_count(unsigned n) {
  if (n == 0) return 4;
  if (n >= 8) return std::min(n / 2, 8u);
  if (n >= 4) return 4;
  if (n == 3) return 3;
  return 2;
}

std::string clean_transcript(std::string_view collected) {
  std::u32string candidate = normalise_spaces(remove_annotations(to_scalars(collected)));
  return is_non_speech(candidate) ? std::string() : to_utf8(candidate);
}

Recognizer::Result Recognizer::transcribe(std::span<const float> samples) {
  // Declared outside the branch because samples may point into it until the backend returns. 8000
  // samples get 8100 zeros appended; 16000 or more are passed on uncopied.
  std::vector<float> padded;
  if (samples.size() < kOneSecond) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kPaddedLength, 0.0f);
    samples = padded;
  }
  RawResult raw = backend_->run(samples);
  if (!raw.ok) return {false, {}, raw.error};
  std::string collected;
  for (const auto& seg : raw.segments) {
    if (seg.no_speech_prob > kSkipNoSpeechAbove) continue;
    collected += seg.text;
    // Keeps the words of neighbouring segments apart; clean_transcript removes any surplus space.
    collected += ' ';
  }
  return {true, clean_transcript(collected), {}};
}

#ifdef KIV_HAVE_SPEECH
namespace {
class LibraryBackend final : public SpeechBackend {
 public:
  LibraryBackend(std::shared_ptr<const speech::Context> ctx, speech::StatePtr state,
                 unsigned threads, const std::atomic<bool>* abort)
      : ctx_(std::move(ctx)), state_(std::move(state)), threads_(threads), abort_(abort) {}

  RawResult run(std::span<const float> samples) override {
    speech::FullParams p = speech::default_params_for(samples.size());
    p.threads = static_cast<int>(threads_);
    p.initial_prompt = kSpeechPrompt;
    p.abort = abort_;
    speech::TranscribeResult r = speech::transcribe(*state_, samples.data(), samples.size(), p);
    RawResult out;
    if (!r.ok) {
      out.error = "speech to text failed: " + r.error;
      return out;
    }
    out.ok = true;
    for (auto& s : r.segments) out.segments.push_back({std::move(s.text), s.no_speech_prob});
    return out;
  }

 private:
  // Declared before state_, so the state is destroyed first, while this reference still holds the
  // context.
  std::shared_ptr<const speech::Context> ctx_;
  speech::StatePtr state_;
  unsigned threads_;
  // Borrowed, so the flag must outlive the backend.
  const std::atomic<bool>* abort_;
};
}  // namespace
#endif

LoadedRecognizer load_recognizer(const std::filesystem::path& model, unsigned threads,
                                 const std::atomic<bool>* abort) {
  const std::optional<std::string> utf8 = os::path_to_utf8_checked(model);
  if (!utf8 || !text::is_valid_utf8(*utf8)) return {nullptr, "model path is not text"};
  const std::string& path = *utf8;
#ifdef KIV_HAVE_SPEECH
  speech::ContextParams cp;
  cp.threads = static_cast<int>(threads);
  cp.flash_attn = true;
  speech::LoadResult loaded = speech::load_model(path, cp);
  if (!loaded.context) return {nullptr, "can't load the speech model: " + loaded.error};
  speech::StateResult st = speech::create_state(loaded.context);
  if (!st.state) return {nullptr, "can't start the speech model: " + st.error};
  return {std::make_unique<Recognizer>(
              std::make_unique<LibraryBackend>(loaded.context, std::move(st.state), threads, abort)),
          {}};
#else
  (void)threads;
  (void)abort;
  return {nullptr, "can't load the speech model: this build has no speech library"};
#endif
}

// main and events must not be null; fast and journal may be.
void run_recognition(RecognitionShared shared, std::unique_ptr<Recognizer> main,
                     std::unique_ptr<Recognizer> fast, EventHub* events, Journal* journal) {
  // (side, id) pairs whose final has run: later drafts of those segments are not shown.
  std::set<std::pair<int, std::uint64_t>> finished_finals;
  while (auto item = shared.queue->receive()) {
    if (shared.abort->load()) return;
    if (auto* marker = std::get_if<DrainMarker>(&*item)) {
      // Items received before the marker are fully handled by now, since the loop works on one at
      // a time.
      marker->reply.send(true);
      continue;
    }
    auto& job = std::get<RecognitionWork>(*item);
    // The side is part of the key, so a final on one side does not silence drafts with the same id
    // on the other.
    const auto key = std::make_pair(static_cast<int>(job.side), job.id);
    if (!job.final && finished_finals.count(key)) {
      // A skipped draft still has to leave the count.
      shared.pending->fetch_sub(1);
      continue;
    }
    // The count still includes this job, so a final goes to the fast recognizer when at least two
    // others are pending. Drafts stay on the main one.
    Recognizer* chosen =
        job.final && fast && shared.pending->load() >= kFastWhenPending ? fast.get() : main.get();
    Recognizer::Result r = chosen->transcribe(job.samples);
    shared.pending->fetch_sub(1);
    // Checked again because an abort may arrive during recognition; the result is then dropped,
    // and a failure is not reported as lost speech.
    if (shared.abort->load()) return;
    if (!r.ok) {
      events->emit(notice::speech_lost(r.error).to_json());
      continue;
    }
    // Recorded before the empty-text test, so a final that cleans to nothing still stops later
    // drafts. A failed final is not recorded.
    if (job.final) finished_finals.insert(key);
    if (r.text.empty()) continue;
    TranscriptLine line{job.id, job.side, r.text, job.final, job.start_ms};
    if (journal) journal->append(line);
    Json event = line.to_json();
    event["type"] = "line";
    events->emit(event);
    // The move comes last because the journal and the event read the line first.
    if (job.final) shared.transcript->append(std::move(line));
  }
}

}  // namespace kiv::notetaker
