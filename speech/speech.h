// kiv::speech: a recogniser for whisper GGML model files (legacy "ggml" container,
// f32/f16/q8_0/q5_1 tensors). It covers exactly what the note-taker needs: English,
// greedy decoding without timestamps, one segment per clip.
//
// Results are values: nothing here throws across the API.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::speech {

// Shared weights and vocabulary of one model file. Immutable after loading, so several
// States (one per thread) may use one Context.
struct Context;
// Per-run working memory: mel, encoder output, key/value caches, logits.
struct State;

struct ContextParams {
  int threads = 4;          // worker threads for the numeric kernels (>= 1)
  bool flash_attn = true;   // accepted for compatibility; attention is always computed fused
};

struct LoadResult {
  std::shared_ptr<const Context> context;  // null on failure
  std::string error;                       // names the failure when context is null
};

// Reads a model file. Errors name the failure: missing/unreadable file, wrong magic,
// truncated file, unknown tensor type, missing tensor, wrong tensor shape.
LoadResult load_model(const std::string& path, const ContextParams& params = {});

struct StateDeleter {
  void operator()(State* state) const;
};
using StatePtr = std::unique_ptr<State, StateDeleter>;

struct StateResult {
  StatePtr state;  // null on failure
  std::string error;
};
StateResult create_state(std::shared_ptr<const Context> context);

// Settings of one full transcription. Defaults are the note-taker's settings except
// max_tokens and audio_ctx, which depend on the clip (see default_params_for).
struct FullParams {
  int threads = 2;                  // threads used for this run (overrides ContextParams)
  int best_of = 1;                  // greedy candidates; only 1 is supported
  bool no_context = true;           // nothing carries over from earlier runs (always so here)
  bool no_timestamps = true;        // timestamp tokens are never produced; false is rejected
  bool single_segment = true;       // the whole clip gives one segment (always so here)
  int max_tokens = 0;               // tokens per segment before stopping; 0 = no limit
  int audio_ctx = 0;                // encoder positions used; 0 = the model's full 1500
  std::string initial_prompt;       // text put before the transcript as context
  std::string language = "en";     // only English ("en") is supported
  bool suppress_blank = true;       // forbid a leading blank or end-of-text as first token
  bool suppress_nst = true;         // forbid symbol-only "non-speech" tokens
  float temperature = 0.0f;         // first decoding temperature (0 = greedy)
  float temperature_inc = 0.2f;     // fallback step; <= 0 disables fallback
  float entropy_thold = 2.4f;       // a run whose last-32-token entropy is below this is retried
  float logprob_thold = -1.0f;      // a run whose average log-probability is below this is retried
  float no_speech_thold = 0.6f;     // with a low log-probability, a clip above this is silence
  const std::atomic<bool>* abort = nullptr;  // when it becomes true the run stops with an error
};

// The note-taker's settings for a clip of n_samples (after its padding): max_tokens =
// trunc(d*8)+16 and audio_ctx = min(trunc(ceil(d/30*1500))+64, 1500), d = n_samples/16000.
FullParams default_params_for(std::size_t n_samples);

// Clips shorter than 16000 samples are padded with zeros to this many by the caller.
inline constexpr std::size_t kShortClipPadding = 16100;

struct Segment {
  std::string text;             // bytes of the text tokens (may not be valid UTF-8)
  float no_speech_prob = 0.0f;  // probability of the no-speech token after the prompt
  std::vector<int> tokens;      // generated token ids, end-of-text included when produced
  std::vector<float> margins;   // per token: its logit minus the runner-up's (how close the call was)
};

struct TranscribeResult {
  bool ok = false;
  std::string error;               // set when !ok
  std::vector<Segment> segments;   // empty when the clip was judged silent
  int fallbacks = 0;               // temperature fallbacks taken
};

// Transcribes 16 kHz mono float samples on a state. Only the first 30 s (one encoder window)
// are heard; the note-taker's segments are at most 20 s.
TranscribeResult transcribe(State& state, const float* samples, std::size_t n_samples,
                            const FullParams& params);

// ---- lower-level entry points (tests, tools) ----

struct Mel {
  int n_mel = 0;
  int n_len = 0;       // frames including the 30 s of padding
  int n_len_org = 0;   // frames of the real audio
  std::vector<float> data;  // data[bin * n_len + frame]
};
Mel log_mel(const Context& context, const float* samples, std::size_t n_samples, int threads);

std::vector<int> tokenize(const Context& context, std::string_view text);
std::string token_text(const Context& context, int id);  // empty for an unknown id

struct Vocab {
  int n_vocab, eot, sot, translate, transcribe, solm, prev, nosp, no_timestamps, beg;
};
Vocab vocab_ids(const Context& context);

struct Status {
  bool ok = true;
  std::string error;
};

// Runs the encoder on mel frames [0, 2*audio_ctx) and prepares the cross-attention cache.
Status encode(State& state, const Mel& mel, int audio_ctx, int threads,
              const std::atomic<bool>* abort = nullptr);
// encoder output, audio_ctx rows of n_audio_state floats
const std::vector<float>& encoder_output(const State& state);
// Decodes tokens at positions n_past.. on the key/value cache; afterwards logits() holds
// the raw logits of the last token.
Status decode(State& state, const int* tokens, int n_tokens, int n_past, int threads,
              const std::atomic<bool>* abort = nullptr);
const std::vector<float>& logits(const State& state);

// Kernel families. The best one the CPU supports is chosen at start; tests may select a
// lower one to check it. Call only while no transcription runs. False if the CPU lacks it.
enum class SimdLevel { kPortable = 0, kAvx2 = 1, kAvx512 = 2, kAvx512Vnni = 3, kBest = 99 };
bool select_kernels(SimdLevel level);

// Writes a copy of an f16 model file with its 2-D matrices quantized ("q8_0" or "q5_1").
Status quantize_model(const std::string& in_path, const std::string& out_path,
                      std::string_view type);

// Reads a 16 kHz recording into mono floats. With libsndfile (KIV_WITH_SNDFILE) any format it
// knows (WAV, FLAC, Ogg, MP3, ...) and any channel count (averaged to mono); without it, RIFF/WAVE
// 16-bit PCM mono only. 16-bit samples come out as int16 / 32768 either way. Other rates are
// refused: the recogniser hears 16 kHz (kiv-notetaker transcribe converts other rates).
struct Wav {
  bool ok = false;
  std::string error;
  std::vector<float> samples;
};
Wav read_wav(const std::string& path);
Wav parse_wav(const void* data, std::size_t size);
// The built-in RIFF/WAVE reader that parse_wav uses when the build has no libsndfile.
Wav parse_wav_builtin(const void* data, std::size_t size);
// Longest recording read: one hour at 16 kHz (230 MB of samples), the file read as one clip.
// A longer one is refused before its samples are decoded where the file states its length.
inline constexpr std::size_t kMaxWavSamples = std::size_t{16000} * 3600;

}  // namespace kiv::speech
