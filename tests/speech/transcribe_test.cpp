// Full transcription: greedy tokens equal to the reference, the no-speech probability as
// intended, fallback and silence rules, abort, and states sharing one model.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support.h"

using namespace speech_test;

namespace {

kiv::speech::FullParams params_for(const std::vector<float>& samples) {
  auto p = kiv::speech::default_params_for(samples.size());
  p.threads = 2;
  p.initial_prompt = prompt_text();
  return p;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// softmax of a raw logits row at one id, in double
double softmax_at(const float* row, int n, int id) {
  double mx = -INFINITY, sum = 0;
  for (int i = 0; i < n; ++i) mx = std::max(mx, double(row[i]));
  for (int i = 0; i < n; ++i) sum += std::exp(row[i] - mx);
  return std::exp(row[id] - mx) / sum;
}

}  // namespace

// Greedy tokens and text equal the reference's for every model and clip.
TEST(SpeechTranscribe, TokensEqualReferenceOnEveryClip) {
  for (const char* kind : {"f16", "q8_0", "q5_1"}) {
    auto st = kiv::speech::create_state(model(kind));
    ASSERT_TRUE(st.state) << st.error;
    for (const char* clip : kClips) {
      SCOPED_TRACE(std::string(kind) + " " + clip);
      const auto ref = read_json(ref_dir() + "/ref/" + kind + "/" + std::string(clip) + ".json");
      const auto& rseg = ref["full"]["segments"][0];
      const std::vector<int> want = rseg["tokens"];
      const auto samples = clip_samples(clip);
      const auto p = params_for(samples);
      EXPECT_EQ(p.max_tokens, ref["max_tokens"].get<int>());
      EXPECT_EQ(p.audio_ctx, ref["audio_ctx"].get<int>());
      const auto r = kiv::speech::transcribe(*st.state, samples.data(), samples.size(), p);
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(r.segments.size(), 1u);
      EXPECT_EQ(r.fallbacks, 0);
      const auto& seg = r.segments[0];
      EXPECT_EQ(seg.tokens, want);
      EXPECT_EQ(hex(seg.text), rseg["text_hex"].get<std::string>());
      if (std::string(kind) != "f16") continue;
      // no-speech probability: the plain softmax of the last prompt position's logits, not the
      // reference's recorded value (which reads a stale logits row and is always ~1/n_vocab)
      const auto rows = read_f32(ref_dir() + "/ref/f16/" + std::string(clip) + ".tf_logits.f32");
      const double intended = softmax_at(rows.data(), 51864, 50361);
      EXPECT_NEAR(std::log(seg.no_speech_prob), std::log(intended), 0.05) << seg.no_speech_prob << " vs " << intended;
      EXPECT_LT(seg.no_speech_prob, 1e-10);
    }
  }
}

TEST(SpeechTranscribe, FallbackAndSilenceRules) {
  auto st = kiv::speech::create_state(model("f16"));
  ASSERT_TRUE(st.state);
  const auto samples = clip_samples("short_0p3s");
  // Every run looks repetitive: all six temperatures are tried and the last result is kept.
  auto p = params_for(samples);
  p.max_tokens = 4;  // keeps six passes cheap
  p.entropy_thold = 100.0f;
  auto r = kiv::speech::transcribe(*st.state, samples.data(), samples.size(), p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.fallbacks, 5);
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].tokens.size(), 5u);
  // Without a fallback step only one temperature exists.
  p.temperature_inc = 0.0f;
  r = kiv::speech::transcribe(*st.state, samples.data(), samples.size(), p);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fallbacks, 0);
  // Likely silence and an unlikely transcript: no segment at all.
  p = params_for(samples);
  p.max_tokens = 4;
  p.temperature_inc = 0.0f;
  p.no_speech_thold = -1.0f;
  p.logprob_thold = 1.0f;
  r = kiv::speech::transcribe(*st.state, samples.data(), samples.size(), p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.segments.empty());
  // A confident transcript is kept even when the no-speech probability is high.
  p.logprob_thold = -1e9f;
  r = kiv::speech::transcribe(*st.state, samples.data(), samples.size(), p);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.segments.size(), 1u);
}

TEST(SpeechTranscribe, AbortStopsTheRunWithAnError) {
  auto st = kiv::speech::create_state(model("f16"));
  ASSERT_TRUE(st.state);
  const auto samples = clip_samples("speech_6s");
  std::atomic<bool> stop{true};
  auto p = params_for(samples);
  p.abort = &stop;
  auto r = kiv::speech::transcribe(*st.state, samples.data(), samples.size(), p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "aborted");
  EXPECT_TRUE(r.segments.empty());
  // Raised while the clip is being worked on.
  stop = false;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
  });
  r = kiv::speech::transcribe(*st.state, samples.data(), samples.size(), p);
  t.join();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "aborted");
  // The state is still usable afterwards.
  stop = false;
  const auto shortclip = clip_samples("short_0p3s");
  auto p2 = params_for(shortclip);
  r = kiv::speech::transcribe(*st.state, shortclip.data(), shortclip.size(), p2);
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(SpeechTranscribe, StatesShareOneModelAcrossThreads) {
  const auto a = clip_samples("short_0p3s");
  const auto b = clip_samples("silence_2s");
  auto run = [&](const std::vector<float>& s) {
    auto st = kiv::speech::create_state(model("q8_0"));
    auto p = params_for(s);
    p.threads = 1;
    return kiv::speech::transcribe(*st.state, s.data(), s.size(), p);
  };
  const auto ra = run(a), rb = run(b);
  kiv::speech::TranscribeResult ca, cb;
  std::thread ta([&] { ca = run(a); }), tb([&] { cb = run(b); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra.ok && rb.ok && ca.ok && cb.ok);
  EXPECT_EQ(ca.segments.at(0).tokens, ra.segments.at(0).tokens);
  EXPECT_EQ(cb.segments.at(0).tokens, rb.segments.at(0).tokens);
  EXPECT_NE(ra.segments.at(0).tokens, rb.segments.at(0).tokens);
}

TEST(SpeechTranscribe, RejectsWhatItCannotDo) {
  auto st = kiv::speech::create_state(model("f16"));
  const auto s = clip_samples("short_0p3s");
  struct Case { const char* name; void (*set)(kiv::speech::FullParams&); const char* error; };
  const Case cases[] = {
      {"best_of", [](kiv::speech::FullParams& p) { p.best_of = 5; }, "best_of"},
      {"language", [](kiv::speech::FullParams& p) { p.language = "de"; }, "English"},
      {"timestamps", [](kiv::speech::FullParams& p) { p.no_timestamps = false; }, "timestamps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = params_for(s);
    c.set(p);
    const auto r = kiv::speech::transcribe(*st.state, s.data(), s.size(), p);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  const auto r = kiv::speech::transcribe(*st.state, s.data(), 0, params_for(s));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kiv::speech::create_state(nullptr).state, nullptr);
}
