// SHA-256 through BCrypt (CNG) and base64 through CryptoAPI's CryptBinaryToString.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <stdexcept>

#include "notetaker/platform/crypto.h"

namespace kiv::notetaker {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {
// One provider for the process, opened on first use and kept.
BCRYPT_ALG_HANDLE sha256_provider() {
  // A local static is initialised once even when threads race here. A failed open is kept as null,
  // so later calls do not try again.
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return alg;
}
}  // namespace

// Throws when the provider or the hash cannot be had, so a constructed object holds a live handle.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE alg = sha256_provider();
  if (!alg || !BCRYPT_SUCCESS(BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("the system's SHA-256 could not start");
}

Sha256::~Sha256() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // BCrypt takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(state_->hash, const_cast<PUCHAR>(p), chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

// Call once, after the last update: finishing ends the hash, and its handle can then only be
// destroyed.
std::string Sha256::hex_digest() {
  unsigned char digest[32];
  BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High four bits first: 0xA7 gives "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD n = 0;
  auto* in = reinterpret_cast<const BYTE*>(bytes.data());
  // With no buffer the call only measures, counting the terminating NUL: three bytes give n = 5.
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, nullptr, &n)) return {};
  std::string out(n, '\0');
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, out.data(), &n)) return {};
  out.resize(n);  // n no longer counts the terminating NUL
  return out;
}

}  // namespace kiv::notetaker
