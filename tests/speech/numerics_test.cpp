// Encoder output and teacher-forced decoder logits against the reference, per model type.
#include <gtest/gtest.h>

#include <algorithm>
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

// We quantize activations the way the reference does (8-bit blocks with an f16 scale), yet
// land about 5e-3 (rel-rms) from its quantized logits, a little over half the distance
// between its quantized and f16 logits. The bounds allow that and no more; the encoder check
// pins the size of the quantization effect itself (the reference's q8_0 encoder is 1.8e-2
// and its q5_1 encoder 0.10 from its f16 one).
TEST(SpeechNumerics, QuantizedLogitsStayWithinBounds) {
  struct Case { const char* kind; double rel_rms, max_abs, argmax_gap, enc_lo, enc_hi; };
  const Case cases[] = {{"q8_0", 6e-3, 0.25, 0.3, 0.015, 0.022}, {"q5_1", 6e-3, 0.25, 0.3, 0.09, 0.115}};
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

// Every kernel family the CPU has computes the same products as the portable code: each
// weight type, single rows (decoder steps) and batches (encoder), odd row counts included.
TEST(SpeechNumerics, KernelFamiliesComputeTheSameProducts) {
  using kiv::speech::SimdLevel;
  namespace d = kiv::speech::detail;
  std::mt19937 rng(7);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  kiv::speech::detail::Pool pool(2);
  for (const char* kind : {"f16", "q8_0", "q5_1"}) {
    const auto& ctx = *model(kind);
    for (const d::Tensor* w : {ctx.d_layers[0].fc1_w, ctx.e_layers[2].attn.q_w}) {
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
          EXPECT_LE(compare(got.data(), want.data(), ny).rel_rms, 1e-6);
        }
      }
    }
  }
  kiv::speech::select_kernels(SimdLevel::kBest);
}

// Whole-model agreement between families. Quantized models amplify float rounding: an
// activation that lands on the other side of an 8-bit rounding step moves by half a step,
// so families (and the reference) differ by ~5e-3 there while f16 stays at ~1e-4.
TEST(SpeechNumerics, KernelFamiliesAgreeOnLogits) {
  using kiv::speech::SimdLevel;
  const auto samples = clip_samples("short_0p3s");
  const auto ref = read_json(ref_dir() + "/ref/f16/short_0p3s.json");
  const std::vector<int> prompt = ref["teacher_forced"]["decoder_prompt"];
  auto row0 = [&](const std::string& kind) {
    auto st = kiv::speech::create_state(model(kind));
    const auto mel = kiv::speech::log_mel(*model(kind), samples.data(), samples.size(), 2);
    EXPECT_TRUE(kiv::speech::encode(*st.state, mel, 115, 2).ok);
    EXPECT_TRUE(kiv::speech::decode(*st.state, prompt.data(), int(prompt.size()), 0, 2).ok);
    return kiv::speech::logits(*st.state);
  };
  struct Case { const char* kind; double tol; std::vector<SimdLevel> levels; };
  const Case cases[] = {{"f16", 5e-4, {SimdLevel::kPortable, SimdLevel::kAvx2}},
                        {"q5_1", 1e-2, {SimdLevel::kAvx2}}};  // the portable run is slow; products cover it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(kiv::speech::select_kernels(SimdLevel::kBest));
    const auto best = row0(c.kind);
    for (SimdLevel level : c.levels) {
      if (!kiv::speech::select_kernels(level)) continue;
      SCOPED_TRACE(int(level));
      const auto got = row0(c.kind);
      EXPECT_LE(compare(got.data(), best.data(), best.size()).rel_rms, c.tol);
    }
  }
  kiv::speech::select_kernels(SimdLevel::kBest);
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
