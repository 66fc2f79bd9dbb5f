// Every audio reader over arbitrary bytes: the note-taker's and the recogniser's, through
// libsndfile and through the built-in WAV readers, then the conversion to 16 kHz mono.
#include <cstdint>

#include "notetaker/wav.h"
#include "speech/speech.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  for (auto* read : {&kiv::notetaker::parse_wav, &kiv::notetaker::parse_wav_builtin}) {
    auto r = read(bytes);
    if (r) (void)r.audio->to_16k_mono();
  }
  (void)kiv::speech::parse_wav(data, size);
  (void)kiv::speech::parse_wav_builtin(data, size);
  return 0;
}
