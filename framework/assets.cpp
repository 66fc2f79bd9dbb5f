/*
 * Turns a request path into the bytes and the content type of a packed file. read() looks the path
 * up with find() and inflates the entry with brotli_decompress(), which depends on the recorded
 * original size being exact. brotli_compress() produces the kind of stream that this path reads
 * back.
 */
#include "framework/assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace kiv::framework {

// Compares whole paths, case included, one entry after another; with duplicate paths the first
// entry wins.
const AssetEntry* AssetTable::find(std::string_view path) const {
  for (size_t i = 0; i < count; ++i)
    if (path == entries[i].path) return &entries[i];
  return nullptr;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data, e->size, e->original_size);
}

std::string content_type_for(std::string_view path) {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"}, {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"webp", "image/webp"}, {"ico", "image/x-icon"},
      {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
      {"wasm", "application/wasm"}, {"wav", "audio/wav"}, {"mp3", "audio/mpeg"}};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot counts only after the last slash: in "/a.b/file" it belongs to the folder, so the
  // fallback type is returned.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // Lowercasing lets "/Logo.PNG" match "png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string brotli_compress(std::string_view data, int quality) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  // A bound of 0 means that the size calculation overflowed, so a guess stands in for it.
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  // out_size goes in as the buffer's capacity and comes back as the number of bytes written; a
  // failed run returns an empty string.
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(out_size);
  return out;
}

std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size, size_t original_size) {
  std::string out(original_size, '\0');
  size_t out_size = original_size;
  if (original_size == 0) {
    // An empty file still has a valid (tiny) stream; nothing to write.
    return std::string();
  }
  // A stream that inflates to fewer or more bytes than recorded is rejected like a damaged one.
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != original_size)
    return std::nullopt;
  return out;
}

}  // namespace kiv::framework
