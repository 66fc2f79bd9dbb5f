/*
 * Checks minisign signatures over data in memory with libsodium. A key text and a signature text
 * take the same route: file_text() removes an optional outer base64 layer, lines_of() splits the
 * result and decode() turns a single line into bytes. parse_minisign_key() yields the key that
 * minisign_verify() needs; the latter checks the data first and the trusted comment second, and
 * reports success only when both hold. Failures come back as messages.
 */
#include "framework/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "framework/base64.h"

namespace kiv::framework {

namespace {

constexpr size_t kMaxText = 16 * 1024;  // key and signature files are a few hundred bytes

// The file text: either given directly (it starts with the untrusted comment) or base64 of it.
std::optional<std::string> file_text(std::string_view text) {
  // Oversized input is refused before it is copied or decoded.
  if (text.size() > kMaxText) return std::nullopt;
  std::string t(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  if (t.rfind("untrusted comment:", 0) == 0) return t + "\n";
  return base64_decode(t);
}

// Empty lines inside the text are kept, because the signature's parts are found by position. A
// final newline adds no line: "a\nb\n" gives two.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode(const std::string& b64) {
  // Decoded bytes are fewer than base64 characters, so this size is enough; it is cut to the real
  // length below.
  std::vector<uint8_t> out(b64.size());
  size_t len = 0;
  // No characters are skipped, and with no end pointer libsodium fails unless the whole text is
  // valid base64.
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

bool sodium_ready() {
  // Runs once, on first use, and the result is remembered. libsodium returns 1 when it was already
  // initialised, which counts as success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::string MinisignKey::key_id_text() const {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The id is stored with its lowest byte first, so it is printed backwards: bytes 01 02 to 08
  // read "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    s += hex[key_id[i] >> 4];
    s += hex[key_id[i] & 15];
  }
  return s;
}

std::optional<MinisignKey> parse_minisign_key(std::string_view text, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<MinisignKey> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!sodium_ready()) return fail("the signature library did not start");
  auto t = file_text(text);
  if (!t) return fail("the public key is not base64 of a key file");
  auto lines = lines_of(*t);
  // The key is the first line that is not a comment.
  std::string b64;
  for (auto& l : lines)
    if (!l.empty() && l.rfind("untrusted comment:", 0) != 0) {
      b64 = l;
      break;
    }
  auto raw = decode(b64);
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. A text with no key
  // line leaves b64 empty and also fails here.
  if (!raw || raw->size() != 42) return fail("the public key has the wrong size");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("the public key is not an Ed25519 key");
  MinisignKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.public_key.data(), raw->data() + 10, 32);
  return k;
}

MinisignResult minisign_verify(std::string_view data, std::string_view signature, const MinisignKey& key) {
  MinisignResult r;
  auto fail = [&](std::string why) {
    r.error = std::move(why);
    return r;
  };
  if (!sodium_ready()) return fail("the signature library did not start");
  auto t = file_text(signature);
  if (!t) return fail("the signature is not base64 of a signature file");
  auto lines = lines_of(*t);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0)
    return fail("the signature file does not have its four lines");
  const std::string prefix = "trusted comment: ";
  if (lines[2].rfind(prefix, 0) != 0) return fail("the signature file has no trusted comment");
  // Kept exactly as it stands, since these bytes are part of what the second signature covers.
  std::string trusted = lines[2].substr(prefix.size());
  auto sig = decode(lines[1]);
  auto global = decode(lines[3]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!sig || sig->size() != 74) return fail("the signature has the wrong size");
  if (!global || global->size() != crypto_sign_BYTES) return fail("the trusted comment's signature has the wrong size");

  bool prehashed;
  // "Ed" signs the data itself; "ED" signs its 64-byte BLAKE2b hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') prehashed = true;
  else return fail("the signature uses an unknown algorithm");
  // This gives a clear message for a wrong key. The id is not covered by either signature, so a
  // match proves nothing by itself.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    MinisignKey other;
    std::memcpy(other.key_id.data(), sig->data() + 2, 8);
    return fail("the signature was made with another key (" + other.key_id_text() + ", expected " + key.key_id_text() + ")");
  }
  const uint8_t* s = sig->data() + 10;
  int bad;
  if (prehashed) {
    uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(s, digest, sizeof digest, key.public_key.data());
  } else {
    bad = crypto_sign_verify_detached(s, reinterpret_cast<const uint8_t*>(data.data()), data.size(), key.public_key.data());
  }
  if (bad) return fail("the signature does not match the package");
  // The trusted comment is signed together with the signature.
  std::string signed_part(reinterpret_cast<const char*>(s), 64);
  // A 10-byte comment makes 74 signed bytes. Joining the two ties the comment to this signature,
  // so one from another file does not pass.
  signed_part += trusted;
  if (crypto_sign_verify_detached(global->data(), reinterpret_cast<const uint8_t*>(signed_part.data()), signed_part.size(),
                                  key.public_key.data()) != 0)
    return fail("the trusted comment does not match its signature");
  r.ok = true;
  // Set only after both checks, so a failed result never carries an unverified comment.
  r.trusted_comment = trusted;
  return r;
}

}  // namespace kiv::framework
