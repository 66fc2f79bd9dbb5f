// SHA-256 and base64, from libsodium on Linux and from the system (BCrypt, CryptoAPI) on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kiv::notetaker {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  // 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace kiv::notetaker
