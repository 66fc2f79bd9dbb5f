/*
 * Computes SHA-256 digests in pieces and base64 text, both through libsodium. The hash constructor
 * and the encoder each start the library first, so callers have no set-up step.
 */
#include <sodium.h>

#include <stdexcept>

#include "notetaker/platform/crypto.h"

namespace kiv::notetaker {

namespace {
void init_sodium() {
  // A static local is set once even with several threads; sodium_init() returns 1 when already
  // started, which counts as success.
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("libsodium could not start");
}
}  // namespace

struct Sha256::State {
  crypto_hash_sha256_state st;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  init_sodium();
  crypto_hash_sha256_init(&state_->st);
}
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  crypto_hash_sha256_update(&state_->st, static_cast<const unsigned char*>(data), size);
}

std::string Sha256::hex_digest() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_->st, digest);
  // 32 digest bytes become 64 hex digits plus a NUL.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string base64_encode(std::string_view bytes) {
  init_sodium();
  // The length counts the NUL: 3 bytes give 4 + 1.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace kiv::notetaker
