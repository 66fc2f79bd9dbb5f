/*
 * Gives the speech tests their inputs and their measure of error. Clips, reference JSON and raw
 * float files come from the shared reference folder, models from a separate folder. The readers,
 * the model loader and the clip loader throw when something can't be opened or loaded, so a test
 * stops there instead of comparing empty data; the file hash returns a short word in place of the
 * digest. Loaded models stay in a static cache behind a mutex and are handed out as shared
 * pointers to const.
 */
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sodium.h>
#endif

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace speech_test {

std::string ref_dir() { return std::string(KIV_SHARED_DIR) + "/speech-reference"; }
std::string model_path(const std::string& kind) { return std::string(KIV_SPEECH_MODELS) + "/" + kind + ".bin"; }

std::vector<float> read_f32(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Counts whole floats only: a file of 10 bytes gives 2 values and the last 2 bytes are dropped.
  // The bytes are copied as they lie, so the file must use the host's byte order.
  std::vector<float> out(b.size() / 4);
  std::memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

nlohmann::json read_json(const std::string& path) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot open " + path);
  return nlohmann::json::parse(f);
}

#ifdef _WIN32
// The system's SHA-256 (BCrypt): libsodium has no Windows build here.
std::string sha256_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "missing";
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return "bcrypt-failed";
  BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
  std::vector<char> buf(1 << 20);
  while (f) {
    f.read(buf.data(), std::streamsize(buf.size()));
    BCryptHashData(h, reinterpret_cast<PUCHAR>(buf.data()), ULONG(f.gcount()), 0);
  }
  unsigned char out[32];
  BCryptFinishHash(h, out, sizeof out, 0);
  BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  static const char* d = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : out) {
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  return hex;
}
#else
std::string sha256_file(const std::string& path) {
  if (sodium_init() < 0) return "sodium-init-failed";
  std::ifstream f(path, std::ios::binary);
  if (!f) return "missing";
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<char> buf(1 << 20);
  while (f) {
    // The last read usually comes up short and ends the loop, so the hash takes gcount() bytes,
    // not the buffer's size.
    f.read(buf.data(), std::streamsize(buf.size()));
    crypto_hash_sha256_update(&st, reinterpret_cast<unsigned char*>(buf.data()), std::size_t(f.gcount()));
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}
#endif

std::string prompt_text() { return read_json(ref_dir() + "/ref/prompt_tokens.json")["prompt"]; }

std::shared_ptr<const kiv::speech::Context> model(const std::string& kind) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const kiv::speech::Context>> cache;
  std::lock_guard<std::mutex> lk(mu);
  // A reference into the map, so the assignment below fills the cache. The lock is held through
  // the load, which makes a second caller wait instead of loading the same model again. A failed
  // load leaves the slot null, and the next call tries again.
  auto& slot = cache[kind];
  if (!slot) {
    auto r = kiv::speech::load_model(model_path(kind), {2, true});
    if (!r.context) throw std::runtime_error("load " + kind + ": " + r.error);
    slot = r.context;
  }
  return slot;
}

std::vector<float> clip_samples(const std::string& clip) {
  auto wav = kiv::speech::read_wav(ref_dir() + "/audio/" + clip + ".wav");
  if (!wav.ok) throw std::runtime_error(clip + ": " + wav.error);
  // Only clips under 16000 samples grow; the added tail is silence.
  if (wav.samples.size() < 16000) wav.samples.resize(kiv::speech::kShortClipPadding, 0.0f);
  return wav.samples;
}

Diff compare(const float* got, const float* want, std::size_t n) {
  Diff d;
  double se = 0, sw = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = double(got[i]) - want[i];
    d.max_abs = std::max(d.max_abs, std::fabs(e));
    se += e * e;
    sw += double(want[i]) * want[i];
  }
  // Error relative to the size of want: got {3, 5} against want {3, 4} gives sqrt(1 / 25) = 0.2.
  // An all-zero want would divide by zero, so the plain root of the summed squares is returned
  // instead.
  d.rel_rms = sw > 0 ? std::sqrt(se / sw) : std::sqrt(se);
  return d;
}

}  // namespace speech_test
