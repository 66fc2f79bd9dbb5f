// The speech model catalogue, in lookup order; the first row is the default model. Files come from
// the public whisper.cpp model repository pinned to one revision.
#pragma once

#include <array>
#include <cstdint>

namespace kiv::config {

struct ModelRow {
  const char* name;
  const char* file;
  std::uint64_t size;
  const char* sha256;
};

inline constexpr const char* kModelBaseUrl =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";

inline constexpr std::array<ModelRow, 5> kModelCatalog = {{
    {"base.en-q8_0", "ggml-base.en-q8_0.bin", 81781811,
     "a4d4a0768075e13cfd7e19df3ae2dbc4a68d37d36a7dad45e8410c9a34f8c87e"},
    {"base.en-q5_1", "ggml-base.en-q5_1.bin", 59721011,
     "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f"},
    {"tiny.en-q5_1", "ggml-tiny.en-q5_1.bin", 32166155,
     "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b"},
    {"base.en", "ggml-base.en.bin", 147964211,
     "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"},
    {"small.en", "ggml-small.en.bin", 487614201,
     "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d"},
}};

}  // namespace kiv::config
