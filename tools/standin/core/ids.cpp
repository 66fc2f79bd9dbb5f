/*
 * Turns libsodium's random bytes and SHA-256 digests into fixed-length lower-case hex text,
 * keeping no state between calls.
 */
#include "tools/standin/core/ids.h"

#include <sodium.h>

#include <cstdio>

namespace kiv::standin {

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Version and variant bits overwrite random ones: 0xff in byte 6 becomes 0x4f, and in byte 8, on
  // the next line, 0xbf. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace kiv::standin
