// The model-file reader over arbitrary bytes, and over files whose header and tensor records come
// from the input with a plausible vocabulary put in between (so the fuzzer reaches the tensors
// without having to invent fifty thousand vocabulary entries).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "speech/speech.h"

namespace {

void load(const std::vector<uint8_t>& bytes) {
  static const int fd = memfd_create("kiv-fuzz-model", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) return;
  auto r = kiv::speech::load_model("/proc/self/fd/" + std::to_string(fd));
  if (r.context) {
    (void)kiv::speech::token_text(*r.context, 50256);
    (void)kiv::speech::tokenize(*r.context, "Annuity, 401(k) and IRA.");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> raw(data, data + size);
  load(raw);
  // Magic, 11 hyperparameters, n_mel, n_fft: 56 bytes; then the filters by the header's word.
  if (size < 56) return 0;
  int32_t n_vocab, n_mel, n_fft;
  std::memcpy(&n_vocab, data + 4, 4);
  std::memcpy(&n_mel, data + 48, 4);
  std::memcpy(&n_fft, data + 52, 4);
  if (n_mel <= 0 || n_fft <= 0 || n_mel > 8 || n_fft > 201 || n_vocab < 50364 || n_vocab > 52000) return 0;
  const size_t filters_end = 56 + size_t(n_mel) * size_t(n_fft) * 4;
  if (filters_end > size) return 0;
  std::vector<uint8_t> file(data, data + filters_end);
  const int32_t n_file = n_vocab - 1608;
  auto put = [&](uint32_t v) { for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i))); };
  put(uint32_t(n_file));
  for (int32_t i = 0; i < n_file; ++i) {
    put(1);
    file.push_back(uint8_t('!' + i % 90));
  }
  file.insert(file.end(), data + filters_end, data + size);
  load(file);
  return 0;
}
