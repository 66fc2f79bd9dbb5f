// Model file reader and quantizer: the generated models must match the reference bytes,
// and every kind of damaged file must give an error naming what is wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support.h"

namespace fs = std::filesystem;
using namespace speech_test;

namespace {

// Reads the smaller of limit and the file's size, so the default takes the whole file. file_size
// throws when the path doesn't exist.
std::vector<char> read_bytes(const std::string& path, std::size_t limit = SIZE_MAX) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b;
  b.resize(std::min<std::size_t>(limit, fs::file_size(path)));
  f.read(b.data(), std::streamsize(b.size()));
  return b;
}

// The process id in the folder name keeps test processes running side by side apart. The stream is
// a temporary that closes at the end of its statement, so the bytes are on file before the path is
// returned. A repeated name overwrites the earlier file.
std::string write_temp(const std::string& name, const std::vector<char>& bytes) {
  const fs::path dir = fs::temp_directory_path() / ("kiv-speech-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string p = (dir / name).string();
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return p;
}

// Offsets from tensors.tsv: the first tensor record starts right after the header.
constexpr std::size_t kHeaderEnd = 586836;
// The record header before the data takes 48 bytes: 12 for the three fixed fields, 8 for two
// dimensions and 28 for the name, and 586836 + 48 = 586884.
constexpr std::size_t kFirstData = 586884;  // encoder.positional_embedding, 3072000 bytes

}  // namespace

TEST(SpeechModelFile, GeneratedModelsMatchReferenceHashes) {
  struct Case { const char* kind; std::uintmax_t size; const char* sha; };
  const Case cases[] = {
      {"f16", 147964812, "3cada0211e47c76283e3a3e9884cdc8e59cdaf5325b7089c53f2604fac231f87"},
      {"q8_0", 81782412, "74414f2f4e0e0f17671fe90ccdc4217d24513631586d745ac4f7d84b9b63b1f6"},
      {"q5_1", 59721612, "6711a7558bc5215e60d9bbc0a785ad59050eddc73c62f20e0682bbeb7aa08d9a"},
  };
  // The hash covers the whole file, so a single changed byte in a generated model fails here; the
  // size gives a quicker hint of what went wrong.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(fs::exists(model_path(c.kind)));
    EXPECT_EQ(fs::file_size(model_path(c.kind)), c.size);
    EXPECT_EQ(sha256_file(model_path(c.kind)), c.sha);
  }
}

TEST(SpeechModelFile, LoadsHyperparametersVocabularyAndTensorTypes) {
  for (const char* kind : {"f16", "q8_0", "q5_1"}) {
    SCOPED_TRACE(kind);
    auto ctx = model(kind);
    // The same ids are expected for all three kinds, as quantizing must leave the vocabulary
    // alone.
    const kiv::speech::Vocab v = kiv::speech::vocab_ids(*ctx);
    EXPECT_EQ(v.n_vocab, 51864);
    EXPECT_EQ(v.eot, 50256);
    EXPECT_EQ(v.sot, 50257);
    EXPECT_EQ(v.nosp, 50361);
    EXPECT_EQ(v.no_timestamps, 50362);
    EXPECT_EQ(v.beg, 50363);
    EXPECT_EQ(kiv::speech::token_text(*ctx, 220), " ");
    EXPECT_EQ(kiv::speech::token_text(*ctx, 50256), "<|endoftext|>");
    // An id past the 51864 entries gives empty text instead of an error.
    EXPECT_EQ(kiv::speech::token_text(*ctx, 99999), "");
  }
}

TEST(SpeechModelFile, QuantizerRejectsUnknownTypeAndMissingInput) {
  // The output path can't be created either, so finding the type's name in the error shows that
  // the type is what was refused.
  auto s = kiv::speech::quantize_model(model_path("f16"), "/nonexistent/out.bin", "q4_0");
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("q4_0"), std::string::npos) << s.error;
  s = kiv::speech::quantize_model("/nonexistent/in.bin", "/tmp/never-written.bin", "q8_0");
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("cannot open"), std::string::npos) << s.error;
  // A missing input must not leave an empty output file behind.
  EXPECT_FALSE(fs::exists("/tmp/never-written.bin"));
}

TEST(SpeechModelFile, DamagedFilesGiveNamedErrors) {
  // The first 590980 bytes are enough for the damaged copies, which spares reading and rewriting
  // the model's 148 MB for each case.
  const std::vector<char> head = read_bytes(model_path("f16"), kFirstData + 4096);
  // Copies the first n bytes and lets patch alter the copy, so head stays intact for the next
  // case. n must not exceed the size of head.
  auto with = [&](std::size_t n, auto patch) {
    std::vector<char> b(head.begin(), head.begin() + std::ptrdiff_t(n));
    patch(b);
    return b;
  };
  auto none = [](std::vector<char>&) {};
  struct Case { const char* name; std::vector<char> bytes; const char* expect; };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "truncated"});
  cases.push_back({"magic", with(kHeaderEnd, [](std::vector<char>& b) { b[0] = 'X'; }), "wrong magic"});
  // The cuts move forward through the layout. Byte 20 lies in the hyperparameters, which end at
  // 48, and byte 1000 in the filter table, which ends at 64376. The next cut takes 3 bytes off the
  // vocabulary's end.
  cases.push_back({"in-hparams", with(20, none), "truncated"});
  cases.push_back({"in-filters", with(1000, none), "truncated"});
  cases.push_back({"in-vocab", with(kHeaderEnd - 3, none), "truncated"});
  // Ten bytes end inside the 12-byte fixed part of the tensor header. The next case has the full
  // header but 4096 of the 3072000 data bytes.
  cases.push_back({"in-tensor-header", with(kHeaderEnd + 10, none), "truncated"});
  cases.push_back({"in-tensor-data", with(kFirstData + 4096, none), "truncated"});
  // first tensor record: n_dims, name_len, type at kHeaderEnd + 8
  cases.push_back({"type", with(kFirstData + 4096, [](std::vector<char>& b) { b[kHeaderEnd + 8] = 42; }),
                   "unknown type 42"});
  // first tensor claims 2^31-1 x 2^31-1 x 2^31-1 elements: must not wrap around
  cases.push_back({"huge", with(kFirstData + 4096, [](std::vector<char>& b) {
                     b[kHeaderEnd] = 3;  // n_dims
                     // The dimensions start 12 bytes into the record. The original has two, so the
                     // third value lands on the first four bytes of the name. The product is near
                     // 2^93, which no 64-bit count can hold.
                     for (int i = 0; i < 3; ++i) {
                       const int32_t big = 0x7fffffff;
                       std::memcpy(b.data() + kHeaderEnd + 12 + 4 * i, &big, 4);
                     }
                   }), "corrupt tensor header"});
  // header alone: no tensors at all
  cases.push_back({"no-tensors", with(kHeaderEnd, none), "missing tensor 'encoder.positional_embedding'"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = write_temp(std::string(c.name) + ".bin", c.bytes);
    auto r = kiv::speech::load_model(p);
    EXPECT_EQ(r.context, nullptr);
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
  }
  auto r = kiv::speech::load_model("/nonexistent/model.bin");
  EXPECT_EQ(r.context, nullptr);
  EXPECT_NE(r.error.find("cannot open model file '/nonexistent/model.bin'"), std::string::npos) << r.error;
  // A folder can be opened on some systems, so it needs an error of its own.
  r = kiv::speech::load_model(fs::temp_directory_path().string());
  EXPECT_EQ(r.context, nullptr);
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
  // write_temp is called here just to learn the folder's path, which is then removed with
  // everything the cases wrote.
  fs::remove_all(fs::path(write_temp("last.bin", {})).parent_path());
}

// Header values the code cannot compute with are refused by name before anything is sized by them
// (each of these once crashed a process or asked for gigabytes).
TEST(SpeechModelFile, HostileHeaderValuesAreRefusedByName) {
  const std::vector<char> head = read_bytes(model_path("f16"), kFirstData + 4096);
  constexpr std::size_t kHparams = 4;                       // 11 int32 after the magic
  constexpr std::size_t kMel = kHparams + 11 * 4;           // n_mel, n_fft
  // The filter table holds 80 rows of 201 floats, 64320 bytes, after its two counts, so the entry
  // count is at 48 + 8 + 64320 = 64376 and the first entry's length 4 bytes later.
  constexpr std::size_t kVocab = kMel + 8 + 80 * 201 * 4;   // entry count, then {len, bytes}...
  auto set32 = [](std::vector<char>& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  // at is a byte offset in the file and value the 32-bit word put there. A multiplier of 5 * 4,
  // for instance, picks the sixth hyperparameter.
  struct Case { const char* name; std::size_t at; uint32_t value; const char* expect; };
  const Case cases[] = {
      {"text ctx of 1", kHparams + 5 * 4, 1, "n_text_ctx = 1"},
      {"text ctx of 0", kHparams + 5 * 4, 0, "n_text_ctx"},
      {"negative text ctx", kHparams + 5 * 4, 0xFFFFFFF0u, "n_text_ctx"},
      {"audio ctx past 30 s", kHparams + 1 * 4, 1501, "n_audio_ctx = 1501"},
      {"huge vocabulary", kHparams + 0 * 4, 0x7FFFFFFFu, "n_vocab"},
      {"vocabulary without its specials", kHparams + 0 * 4, 1000, "n_vocab"},
      {"zero heads", kHparams + 3 * 4, 0, "n_audio_head"},
      {"heads not dividing state", kHparams + 3 * 4, 7, "n_audio_head"},
      {"text state differs", kHparams + 6 * 4, 256, "n_text_state"},
      {"too many layers", kHparams + 4 * 4, 65, "n_audio_layer"},
      {"huge mel count", kHparams + 9 * 4, 100000, "n_mels"},
      {"filter count differs", kMel, 81, "n_mel = 81"},
      {"fft past the buffer", kMel + 4, 4096, "n_fft = 4096"},
      {"fft just past the bins", kMel + 4, 202, "n_fft = 202"},
      {"fft of 1601", kMel + 4, 1601, "n_fft"},
      {"vocabulary count past the file", kVocab, 50000000, "invalid vocabulary size 50000000"},
      {"entry length 4 GiB", kVocab + 4, 0xFFFFFFFFu, "vocabulary entry 0 claims 4294967295 bytes"},
      {"entry length 1 GiB", kVocab + 4, 0x40000000u, "vocabulary entry 0 claims 1073741824 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh header with no tensors behind it. Unpatched, these bytes give
    // the missing tensor error, so a message naming the field shows that the value was refused
    // before the tensors were looked for.
    std::vector<char> b(head.begin(), head.begin() + std::ptrdiff_t(kHeaderEnd));
    set32(b, c.at, c.value);
    const std::string p = write_temp("hostile.bin", b);
    auto r = kiv::speech::load_model(p);
    EXPECT_EQ(r.context, nullptr);
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
  }
  fs::remove_all(fs::path(write_temp("last.bin", {})).parent_path());
}

TEST(SpeechModelFile, MissingTensorInOtherwiseCompleteFileIsNamed) {
  // Rename the last tensor (decoder.ln.bias) so it cannot be found.
  std::vector<char> all = read_bytes(model_path("f16"));
  const std::string name = "decoder.ln.bias";
  // Takes the last match, so an earlier occurrence of the same bytes in the file isn't the one
  // altered. The patch below replaces one letter and keeps the length, which leaves the rest of
  // the record readable.
  auto it = std::find_end(all.begin(), all.end(), name.begin(), name.end());
  ASSERT_NE(it, all.end());
  *(it + 8) = 'X';  // "decoder.Xn.bias"
  const std::string p = write_temp("renamed.bin", all);
  all.clear();
  // clear alone keeps the memory, so this asks for the 148 MB to be given back before the loader
  // reads the file.
  all.shrink_to_fit();
  auto r = kiv::speech::load_model(p);
  EXPECT_EQ(r.context, nullptr);
  EXPECT_NE(r.error.find("missing tensor 'decoder.ln.bias'"), std::string::npos) << r.error;
  fs::remove_all(fs::path(p).parent_path());
}
