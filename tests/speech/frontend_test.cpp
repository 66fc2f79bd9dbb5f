// Prompt tokenizer and log-mel spectrogram against the reference's own values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.h"

using namespace speech_test;

TEST(SpeechFrontend, PromptTokensEqualReference) {
  const auto ref = read_json(ref_dir() + "/ref/prompt_tokens.json");
  const auto got = kiv::speech::tokenize(*model("f16"), ref["prompt"].get<std::string>());
  EXPECT_EQ(got, ref["tokens"].get<std::vector<int>>());
}

TEST(SpeechFrontend, TokenizerSplitsWordsLikeTheReference) {
  // Each case pins one rule of the word split; the expected ids come from joining the
  // vocabulary entries, so the test states the split, not the ids.
  auto ctx = model("f16");
  struct Case { const char* text; std::vector<std::string> pieces; };
  const Case cases[] = {
      {"Hello world", {"Hello", " world"}},
      {"it's", {"it", "'s"}},
      {"a  b", {"a", " ", " b"}},             // whitespace run keeps its last space for the word
      {"end  ", {"end", "  "}},               // trailing whitespace is one piece
      {"401(k),", {"401", "(", "k", "),"}},   // punctuation runs stay together
      {"", {}},
      {"caf\xc3\xa9 \xf0\x9f\x99\x82", {"caf\xc3\xa9", " \xf0\x9f\x99\x82"}},  // non-ASCII bytes are "other"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ids = kiv::speech::tokenize(*ctx, c.text);
    std::string joined;
    for (int id : ids) joined += kiv::speech::token_text(*ctx, id);
    EXPECT_EQ(joined, c.text);
    // every expected piece starts a token boundary
    std::vector<std::string> tokens;
    for (int id : ids) tokens.push_back(kiv::speech::token_text(*ctx, id));
    std::size_t pos = 0, ti = 0;
    for (const std::string& p : c.pieces) {
      ASSERT_LT(ti, tokens.size());
      EXPECT_EQ(std::string(c.text).substr(pos, tokens[ti].size()), tokens[ti]);
      std::size_t len = 0;
      while (len < p.size() && ti < tokens.size()) len += tokens[ti++].size();
      EXPECT_EQ(len, p.size()) << "piece '" << p << "' is not cut at a token boundary";
      pos += p.size();
    }
    EXPECT_EQ(ti, tokens.size());
  }
  // A byte with no vocabulary entry of its own (invalid UTF-8) is dropped, as the reference
  // does; the text around it is unaffected.
  std::string joined;
  for (int id : kiv::speech::tokenize(*ctx, "ok\xff\xfe fine")) joined += kiv::speech::token_text(*ctx, id);
  EXPECT_EQ(joined, "ok fine");
}

TEST(SpeechFrontend, LogMelMatchesReference) {
  const auto samples = clip_samples("speech_6s");
  const auto want = read_f32(ref_dir() + "/ref/f16/speech_6s.mel.f32");
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const auto mel = kiv::speech::log_mel(*model("f16"), samples.data(), samples.size(), threads);
    EXPECT_EQ(mel.n_mel, 80);
    EXPECT_EQ(mel.n_len, 3600);
    EXPECT_EQ(mel.n_len_org, 599);
    ASSERT_EQ(mel.data.size(), want.size());
    const Diff d = compare(mel.data.data(), want.data(), want.size());
    EXPECT_LE(d.max_abs, 1e-4);
    RecordProperty("mel_max_abs", std::to_string(d.max_abs));
    std::printf("mel max abs diff %.3g\n", d.max_abs);
  }
}

TEST(SpeechFrontend, ShortClipParamsFollowTheClipLength) {
  struct Case { std::size_t n; int max_tokens, audio_ctx; };
  const Case cases[] = {
      {96000, 64, 364}, {34244, 33, 172}, {16100, 24, 115}, {32000, 32, 164},
      {480000, 256, 1500 /* 30 s: 1500 + 64 capped */}, {16000, 24, 114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto p = kiv::speech::default_params_for(c.n);
    EXPECT_EQ(p.max_tokens, c.max_tokens);
    EXPECT_EQ(p.audio_ctx, c.audio_ctx);
    EXPECT_EQ(p.best_of, 1);
    EXPECT_TRUE(p.no_context && p.no_timestamps && p.single_segment && p.suppress_blank && p.suppress_nst);
    EXPECT_EQ(p.language, "en");
    EXPECT_FLOAT_EQ(p.temperature, 0.0f);
    EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
    EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
    EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
    EXPECT_FLOAT_EQ(p.no_speech_thold, 0.6f);
  }
  // the 0.3 s clip is padded to 16100 samples by the caller
  EXPECT_EQ(clip_samples("short_0p3s").size(), kiv::speech::kShortClipPadding);
}

// The WAVE reader takes outside files: every malformed shape is an error, never a crash.
TEST(SpeechFrontend, WavReaderRejectsWhatItCannotRead) {
  auto wav = [](uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, std::size_t n_data,
                std::size_t data_len_claim) {
    std::string b = "RIFF----WAVEfmt ";
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 255); };
    auto u16 = [&](uint16_t v) { b += char(v & 255); b += char(v >> 8); };
    u32(16); u16(format); u16(channels); u32(rate); u32(rate * channels * bits / 8); u16(channels * bits / 8); u16(bits);
    b += "data";
    u32(uint32_t(data_len_claim));
    for (std::size_t i = 0; i < n_data; ++i) { u16(uint16_t(i * 1000)); }
    return b;
  };
  struct Case { const char* name; std::string bytes; bool ok; std::size_t samples; };
  const Case cases[] = {
      {"good", wav(1, 1, 16000, 16, 10, 20), true, 10},
      {"data-shorter-than-claimed", wav(1, 1, 16000, 16, 10, 4000), true, 10},
      {"stereo", wav(1, 2, 16000, 16, 10, 20), false, 0},
      {"44k", wav(1, 1, 44100, 16, 10, 20), false, 0},
      {"8-bit", wav(1, 1, 16000, 8, 10, 20), false, 0},
      {"float", wav(3, 1, 16000, 32, 10, 20), false, 0},
      {"not-riff", std::string("RIFX----WAVE"), false, 0},
      {"tiny", std::string("RIF"), false, 0},
      {"no-data", wav(1, 1, 16000, 16, 0, 0).substr(0, 36), false, 0},
  };
  const std::string dir = std::string(KIV_BINARY_DIR) + "/speech-wav-test";
  std::filesystem::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".wav";
    std::ofstream(path, std::ios::binary) << c.bytes;
    const auto w = kiv::speech::parse_wav_builtin(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(w.ok, c.ok) << w.error;
    EXPECT_EQ(w.samples.size(), c.samples);
    if (!c.ok) {
      EXPECT_FALSE(w.error.empty());
    }
  }
  // Through the build's reader: 16 kHz only, whatever the container; several channels become one.
  struct Any { const char* name; std::string bytes; bool ok; std::size_t samples; };
  const Any any_cases[] = {
      {"good", wav(1, 1, 16000, 16, 10, 20), true, 10},
      {"44k", wav(1, 1, 44100, 16, 10, 20), false, 0},
      {"1 Hz", wav(1, 1, 1, 16, 10, 20), false, 0},
      {"not-riff", std::string("RIFX----WAVE"), false, 0},
      {"tiny", std::string("RIF"), false, 0},
  };
  for (const Any& c : any_cases) {
    SCOPED_TRACE(c.name);
    const auto w = kiv::speech::parse_wav(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(w.ok, c.ok) << w.error;
    EXPECT_EQ(w.samples.size(), c.samples);
    if (!c.ok) {
      EXPECT_FALSE(w.error.empty());
    }
  }
  const auto first = kiv::speech::read_wav(dir + "/good.wav");
  ASSERT_TRUE(first.ok);
  EXPECT_FLOAT_EQ(first.samples[1], 1000.0f / 32768.0f);
  EXPECT_FALSE(kiv::speech::read_wav(dir + "/missing.wav").ok);
}
