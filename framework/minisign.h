// minisign signatures checked with libsodium: the public key and the signature are each given as
// the base64 text of their files (so both are decoded twice). Both the plain ("Ed") and the
// prehashed ("ED", BLAKE2b-512) forms are accepted; the key id and the trusted comment are checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::framework {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
  // The key id as minisign prints it (hex, bytes in reverse order).
  std::string key_id_text() const;
};

// Parses base64 of a public key file (or the file's text itself). Nullopt with `error` set on failure.
std::optional<MinisignKey> parse_minisign_key(std::string_view text, std::string* error = nullptr);

struct MinisignResult {
  bool ok = false;
  std::string error;            // why it failed
  std::string trusted_comment;  // when ok
};

// Verifies `data` against base64 of a .minisig file's text (or the text itself).
MinisignResult minisign_verify(std::string_view data, std::string_view signature, const MinisignKey& key);

}  // namespace kiv::framework
