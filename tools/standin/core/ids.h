// Identifiers and digests every area makes: random UUIDs for new rows, SHA-256 for secrets kept
// only as their digest.
#pragma once

#include <string>

namespace kiv::standin {

// A random (version 4) UUID in its lower-case text form.
std::string new_uuid();
// The SHA-256 of `text` as 64 lower-case hex digits.
std::string sha256_hex(const std::string& text);

}  // namespace kiv::standin
