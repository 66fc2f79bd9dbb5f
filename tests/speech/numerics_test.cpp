// Encoder output and teacher-forced decoder logits against the reference, per model type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "speech/internal.h"

#include "support.h"

using namespace speech_test;

namespace {

struct Forced {
  std::vector<float> logits;  // rows x n_vocab
  std::vector<float> encoder;
  int rows = 0;
};

// Runs the reference's teacher-forced sequence: prompt, then the 8 forced tokens one by one.
Forced run_forced(const std::string& kind, const std::string& clip) {
  const auto ref = read_json(ref_dir() + "/ref/f16/" + clip + ".json");
  const auto& tf = ref["teacher_forced"];
  const std::vector<int> prompt = tf["decoder_prompt"];
  const std::vector<int> forced = tf["forced_tokens"];
  const int audio_ctx = ref["audio_ctx"];
  auto st = kiv::speech::create_state(model(kind));
  EXPECT_TRUE(st.state) << st.error;
  const auto samples = clip_samples(clip);
  const auto mel = kiv::speech::log_mel(*model(kind), samples.data(), samples.size(), 2);
  Forced out;
  auto s = kiv::speech::encode(*st.state, mel, audio_ctx, 2);
  EXPECT_TRUE(s.ok) << s.error;
  out.encoder = kiv::speech::encoder_output(*st.state);
  s = kiv::speech::decode(*st.state, prompt.data(), int(prompt.size()), 0, 2);
  EXPECT_TRUE(s.ok) << s.error;
  const auto& lg = kiv::speech::logits(*st.state);
  out.logits.insert(out.logits.end(), lg.begin(), lg.end());
  for (std::size_t k = 0; k < forced.size(); ++k) {
    s = kiv::speech::decode(*st.state, &forced[k], 1, int(prompt.size() + k), 2);
    EXPECT_TRUE(s.ok) << s.error;
    out.logits.insert(out.logits.end(), lg.begin(), lg.end());
  }
  out.rows = int(forced.size()) + 1;
  return out;
}

int argmax(const float* row, int n) { return int(std::max_element(row, row + n) - row); }

}  // namespace

TEST(SpeechNumerics, F16EncoderAndLogitsMatchReferenceOnEveryClip) {
  for (const char* clip : kClips) {
    SCOPED_TRACE(clip);
    const auto ref = read_json(ref_dir() + "/ref/f16/" + std::string(clip) + ".json");
    const Forced got = run_forced("f16", clip);
    const auto enc_want = read_f32(ref_dir() + "/ref/f16/" + std::string(clip) + ".encoder_out.f32");
    ASSERT_EQ(got.encoder.size(), enc_want.size());
    const Diff de = compare(got.encoder.data(), enc_want.data(), enc_want.size());
    EXPECT_LE(de.rel_rms, 5e-3);
    const auto want = read_f32(ref_dir() + "/ref/f16/" + std::string(clip) + ".tf_logits.f32");
    ASSERT_EQ(got.logits.size(), want.size());
    const Diff dl = compare(got.logits.data(), want.data(), want.size());
    EXPECT_LE(dl.max_abs, 0.05);
    EXPECT_LE(dl.rel_rms, 2e-3);
    std::printf("%-12s encoder rel-rms %.3g  logits max-abs %.3g rel-rms %.3g\n", clip, de.rel_rms, dl.max_abs,
                dl.rel_rms);
    const int nv = 51864;
    for (int r = 0; r < got.rows; ++r) {
      const auto& top5 = ref["teacher_forced"]["top5"][r];
      const double gap = top5[0][1].get<double>() - top5[1][1].get<double>();
      if (gap > 0.05) {
        EXPECT_EQ(argmax(got.logits.data() + std::size_t(r) * nv, nv), top5[0][0].get<int>()) << "row " << r;
      }
    }
  }
}

// Quantized models are held to the reference's bounds for its quantized runs (q8_0: logits
// rel-rms 2e-3 and max-abs 0.1; q5_1: rel-rms 5e-3). Quantization amplifies the smallest
// difference in float arithmetic (an activation on the other side of an 8-bit step moves by
// half a step), so only computing in the reference's own order gets within them. The encoder
// check pins the size of the quantization effect itself (the reference's q8_0 encoder is
// 1.8e-2 and its q5_1 encoder 0.10 from its f16 one).
TEST(SpeechNumerics, QuantizedLogitsStayWithinBounds) {
  struct Case { const char* kind; double rel_rms, max_abs, argmax_gap, enc_lo, enc_hi; };
  const Case cases[] = {{"q8_0", 2e-3, 0.1, 0.3, 0.015, 0.022}, {"q5_1", 5e-3, 0.25, 0.3, 0.09, 0.115}};
  const int nv = 51864;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Forced got = run_forced(c.kind, "speech_6s");
    const auto enc_f16 = read_f32(ref_dir() + "/ref/f16/speech_6s.encoder_out.f32");
    ASSERT_EQ(got.encoder.size(), enc_f16.size());
    const Diff de = compare(got.encoder.data(), enc_f16.data(), enc_f16.size());
    EXPECT_GE(de.rel_rms, c.enc_lo);
    EXPECT_LE(de.rel_rms, c.enc_hi);
    const auto want = read_f32(ref_dir() + "/ref/" + std::string(c.kind) + "/speech_6s.tf_logits.f32");
    ASSERT_EQ(got.logits.size(), want.size());
    const Diff d = compare(got.logits.data(), want.data(), want.size());
    EXPECT_LE(d.rel_rms, c.rel_rms);
    EXPECT_LE(d.max_abs, c.max_abs);
    std::printf("%-5s encoder vs f16 rel-rms %.3g  logits max-abs %.3g rel-rms %.3g\n", c.kind, de.rel_rms,
                d.max_abs, d.rel_rms);
    for (int r = 0; r < got.rows; ++r) {
      const float* w = want.data() + std::size_t(r) * nv;
      std::vector<float> sorted(w, w + nv);
      std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<float>());
      if (sorted[0] - sorted[1] > c.argmax_gap) {
        EXPECT_EQ(argmax(got.logits.data() + std::size_t(r) * nv, nv), argmax(w, nv)) << "row " << r;
      }
    }
  }
}

// Every kernel family the CPU has computes the same products as the portable code, to the
// bit: each weight type, single rows (decoder steps) and batches (encoder), odd row counts
// included, and a length that is not a multiple of 64 (the first convolution's 240).
TEST(SpeechNumerics, KernelFamiliesComputeTheSameProducts) {
  using kiv::speech::SimdLevel;
  namespace d = kiv::speech::detail;
  std::mt19937 rng(7);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  kiv::speech::detail::Pool pool(2);
  for (const char* kind : {"f16", "q8_0", "q5_1"}) {
    const auto& ctx = *model(kind);
    d::Tensor conv1 = *ctx.conv1_w;  // as the first convolution uses it: rows of 3 taps x 80 bands
    conv1.ne[0] = 3 * conv1.ne[1];
    conv1.ne[1] = conv1.ne[2];
    conv1.ne[2] = 1;
    for (const d::Tensor* w : {ctx.d_layers[0].fc1_w, ctx.e_layers[2].attn.q_w, static_cast<const d::Tensor*>(&conv1)}) {
      for (int m : {1, 2, 7, 130}) {
        SCOPED_TRACE(std::string(kind) + " " + w->name + " m=" + std::to_string(m));
        std::vector<float> x(std::size_t(m) * w->ne[0]);
        for (float& v : x) v = nd(rng);
        const std::size_t ny = std::size_t(m) * w->rows();
        ASSERT_TRUE(kiv::speech::select_kernels(SimdLevel::kPortable));
        std::vector<float> want(ny), got(ny);
        d::matmul(pool, *w, x.data(), m, want.data());
        for (SimdLevel level : {SimdLevel::kAvx2, SimdLevel::kAvx512, SimdLevel::kAvx512Vnni}) {
          if (!kiv::speech::select_kernels(level)) continue;
          SCOPED_TRACE(int(level));
          std::fill(got.begin(), got.end(), 0.0f);
          d::matmul(pool, *w, x.data(), m, got.data());
          EXPECT_EQ(got, want);
        }
      }
    }
  }
  kiv::speech::select_kernels(SimdLevel::kBest);
}

// Whole models agree to the bit between kernel families (attention included).
TEST(SpeechNumerics, KernelFamiliesAgreeOnLogits) {
  using kiv::speech::SimdLevel;
  const auto samples = clip_samples("short_0p3s");
  const auto ref = read_json(ref_dir() + "/ref/f16/short_0p3s.json");
  const std::vector<int> prompt = ref["teacher_forced"]["decoder_prompt"];
  const std::vector<int> forced = ref["teacher_forced"]["forced_tokens"];
  auto run = [&](const std::string& kind) {
    auto st = kiv::speech::create_state(model(kind));
    const auto mel = kiv::speech::log_mel(*model(kind), samples.data(), samples.size(), 2);
    EXPECT_TRUE(kiv::speech::encode(*st.state, mel, 115, 2).ok);
    EXPECT_TRUE(kiv::speech::decode(*st.state, prompt.data(), int(prompt.size()), 0, 2).ok);
    auto out = kiv::speech::logits(*st.state);
    EXPECT_TRUE(kiv::speech::decode(*st.state, &forced[0], 1, int(prompt.size()), 2).ok);
    const auto& step = kiv::speech::logits(*st.state);
    out.insert(out.end(), step.begin(), step.end());
    return out;
  };
  for (const char* kind : {"f16", "q8_0", "q5_1"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(kiv::speech::select_kernels(SimdLevel::kBest));
    const auto best = run(kind);
    for (SimdLevel level : {SimdLevel::kPortable, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
      // the portable products of quantized weights are covered above; a whole portable run is slow
      if (level == SimdLevel::kPortable && std::string(kind) != "f16") continue;
      if (!kiv::speech::select_kernels(level)) continue;
      SCOPED_TRACE(int(level));
      EXPECT_EQ(run(kind), best);
    }
  }
  kiv::speech::select_kernels(SimdLevel::kBest);
}

// Attention gives the same bits in every family for each of its three ways (64+ rows in
// tiles, a few rows one by one, one row over 512+ keys split between threads), with and
// without the causal mask, including scores so far apart that probabilities underflow to
// subnormal numbers and zero.
TEST(SpeechNumerics, AttentionFamiliesAgreeOnEveryPath) {
  using kiv::speech::SimdLevel;
  namespace d = kiv::speech::detail;
  std::mt19937 rng(11);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  d::Pool pool(2);
  struct Case { int n_q, n_kv, n_past; float spread; };
  const Case cases[] = {{70, 200, -1, 1.0f}, {70, 200, 130, 1.0f}, {64, 128, -1, 40.0f}, {3, 90, 87, 1.0f},
                        {5, 90, -1, 40.0f},  {1, 600, -1, 1.0f},  {1, 600, -1, 40.0f}, {1, 100, 99, 1.0f}};
  const int heads = 2, dh = 64, S = heads * dh;
  for (const Case& c : cases) {
    SCOPED_TRACE("n_q " + std::to_string(c.n_q) + " n_kv " + std::to_string(c.n_kv) + " n_past " +
                 std::to_string(c.n_past) + " spread " + std::to_string(c.spread));
    std::vector<float> q(std::size_t(c.n_q) * S), k(std::size_t(c.n_kv) * S), v(std::size_t(c.n_kv) * S);
    for (float& x : q) x = nd(rng) * c.spread;
    for (float& x : k) x = d::round_f16(nd(rng));
    for (float& x : v) x = d::round_f16(nd(rng));
    auto run = [&] {
      std::vector<float> out(std::size_t(c.n_q) * S, -1.0f);
      d::attention(pool, {q.data(), std::size_t(S), c.n_q, k.data(), v.data(), std::size_t(S), c.n_kv, c.n_past, heads,
                          dh, 0.125f, out.data(), std::size_t(S)});
      return out;
    };
    ASSERT_TRUE(kiv::speech::select_kernels(SimdLevel::kPortable));
    const auto want = run();
    for (float x : want) ASSERT_TRUE(std::isfinite(x));
    for (SimdLevel level : {SimdLevel::kAvx2, SimdLevel::kAvx512}) {
      if (!kiv::speech::select_kernels(level)) continue;
      SCOPED_TRACE(int(level));
      EXPECT_EQ(run(), want);
    }
  }
  kiv::speech::select_kernels(SimdLevel::kBest);
}

// Several tokens decoded at once see only the keys up to their own position: the last row
// equals (within half-precision rounding: the batch and single-token ways of attending
// round differently) the same tokens decoded one by one.
TEST(SpeechNumerics, BatchedDecodeIsCausal) {
  const auto samples = clip_samples("speech_2p1s");
  const auto mel = kiv::speech::log_mel(*model("f16"), samples.data(), samples.size(), 2);
  const std::vector<int> tokens = {50257, 50362, 1532, 318, 257};
  auto batched = kiv::speech::create_state(model("f16"));
  auto single = kiv::speech::create_state(model("f16"));
  ASSERT_TRUE(kiv::speech::encode(*batched.state, mel, 172, 2).ok);
  ASSERT_TRUE(kiv::speech::encode(*single.state, mel, 172, 2).ok);
  ASSERT_TRUE(kiv::speech::decode(*batched.state, tokens.data(), int(tokens.size()), 0, 2).ok);
  for (std::size_t i = 0; i < tokens.size(); ++i)
    ASSERT_TRUE(kiv::speech::decode(*single.state, &tokens[i], 1, int(i), 2).ok);
  const auto& a = kiv::speech::logits(*batched.state);
  const auto& b = kiv::speech::logits(*single.state);
  EXPECT_LE(compare(a.data(), b.data(), a.size()).rel_rms, 2e-3);
}

// An encode never sees what an earlier, longer encode left behind: the padding keys are
// zeros on every call, so a state that just did a long clip gives a short clip exactly the
// result of a fresh state.
TEST(SpeechNumerics, EncodeDoesNotCarryOverAnEarlierClip) {
  const auto long_clip = clip_samples("speech_6s");
  const auto short_clip = clip_samples("short_0p3s");
  const auto mel_long = kiv::speech::log_mel(*model("q8_0"), long_clip.data(), long_clip.size(), 2);
  const auto mel_short = kiv::speech::log_mel(*model("q8_0"), short_clip.data(), short_clip.size(), 2);
  const auto ref = read_json(ref_dir() + "/ref/f16/short_0p3s.json");
  const std::vector<int> prompt = ref["teacher_forced"]["decoder_prompt"];
  auto short_logits = [&](kiv::speech::State& st) {
    EXPECT_TRUE(kiv::speech::encode(st, mel_short, 115, 2).ok);
    EXPECT_TRUE(kiv::speech::decode(st, prompt.data(), int(prompt.size()), 0, 2).ok);
    return kiv::speech::logits(st);
  };
  auto used = kiv::speech::create_state(model("q8_0"));
  ASSERT_TRUE(kiv::speech::encode(*used.state, mel_long, 364, 2).ok);
  auto fresh = kiv::speech::create_state(model("q8_0"));
  EXPECT_EQ(short_logits(*used.state), short_logits(*fresh.state));
}

// With flash attention the audio keys are padded with zeros to a multiple of 256 (as the
// reference does); without it attention is exact. A context that is already a multiple of
// 256 needs no padding, so both must agree there and differ elsewhere.
TEST(SpeechNumerics, FlashAttentionOnlyAddsZeroKeyPadding) {
  auto exact = kiv::speech::load_model(model_path("f16"), {2, false});
  ASSERT_TRUE(exact.context) << exact.error;
  const auto samples = clip_samples("speech_6s");
  const auto mel = kiv::speech::log_mel(*model("f16"), samples.data(), samples.size(), 2);
  auto encode_with = [&](std::shared_ptr<const kiv::speech::Context> ctx, int audio_ctx) {
    auto st = kiv::speech::create_state(ctx);
    EXPECT_TRUE(kiv::speech::encode(*st.state, mel, audio_ctx, 2).ok);
    return kiv::speech::encoder_output(*st.state);
  };
  const auto a256 = encode_with(model("f16"), 256), b256 = encode_with(exact.context, 256);
  EXPECT_EQ(a256, b256);
  const auto a364 = encode_with(model("f16"), 364), b364 = encode_with(exact.context, 364);
  EXPECT_GT(compare(b364.data(), a364.data(), a364.size()).rel_rms, 0.05);
}
