// The asset table: the built page, each file brotli-compressed, looked up by its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::framework {

struct AssetEntry {
  const char* path;  // begins with "/"
  const uint8_t* data;  // brotli bytes
  size_t size;
  size_t original_size;
};

struct AssetTable {
  const AssetEntry* entries = nullptr;
  size_t count = 0;

  const AssetEntry* find(std::string_view path) const;
  // The decompressed file, or nullopt when the path is unknown or the entry is corrupt.
  std::optional<std::string> read(std::string_view path) const;
};

// The content type served for a path, by its extension.
std::string content_type_for(std::string_view path);

// Brotli helpers (the packer and the table use them).
std::string brotli_compress(std::string_view data, int quality = 11);
std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size, size_t original_size);

}  // namespace kiv::framework
