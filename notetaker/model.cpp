// Placeholder: catalogue, resolve and the ready rule. The download routine is completed separately.
#include "notetaker/model.h"

#include <fstream>
#include <stdexcept>

#include "config/model_catalog.h"

namespace kiv::notetaker {
namespace fs = std::filesystem;

struct ModelStore::Impl {};

const std::vector<ModelEntry>& builtin_catalog() {
  static const std::vector<ModelEntry> rows = [] {
    std::vector<ModelEntry> out;
    for (const auto& r : config::kModelCatalog)
      out.push_back({r.name, r.file, r.size, std::string(config::kModelBaseUrl) + r.file, r.sha256});
    return out;
  }();
  return rows;
}

std::vector<ModelEntry> catalog_from_json(const Json& rows) {
  if (!rows.is_array() || rows.empty()) throw std::runtime_error("the catalogue must be a non-empty list");
  std::vector<ModelEntry> out;
  for (const auto& r : rows) {
    if (!r.is_object()) throw std::runtime_error("each catalogue row must be an object");
    out.push_back({r.at("name").get<std::string>(), r.at("file").get<std::string>(),
                   r.at("size").get<std::uint64_t>(), r.at("url").get<std::string>(),
                   r.at("sha256").get<std::string>()});
  }
  return out;
}

ModelStore::ModelStore(std::vector<ModelEntry> catalog, std::function<fs::path()> models_dir,
                       EventHub& events, std::function<bool()> session_occupied)
    : catalog_(std::move(catalog)), models_dir_(std::move(models_dir)), events_(events),
      session_occupied_(std::move(session_occupied)), impl_(std::make_unique<Impl>()) {}
ModelStore::~ModelStore() = default;

const ModelEntry* ModelStore::find(const std::string& name) const {
  for (const auto& r : catalog_)
    if (r.name == name) return &r;
  return nullptr;
}

const ModelEntry& ModelStore::resolve(const Json& name) const {
  if (name.is_string())
    if (const auto* r = find(name.get<std::string>())) return *r;
  return catalog_.front();
}

bool ModelStore::is_ready(const ModelEntry& row) const {
  std::error_code ec;
  fs::path f = path_of(row);
  if (fs::file_size(f, ec) != row.size || ec) return false;
  std::ifstream side(fs::path(f.string() + ".sha256"));
  if (!side) return false;
  std::string text((std::istreambuf_iterator<char>(side)), std::istreambuf_iterator<char>());
  auto b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
  return b != std::string::npos && text.substr(b, e - b + 1) == row.sha256;
}

Json ModelStore::status(const ModelEntry& row) const {
  std::error_code ec;
  auto part = fs::file_size(fs::path(path_of(row).string() + ".part"), ec);
  if (ec) part = 0;
  return Json{{"name", row.name}, {"state", is_ready(row) ? "ready" : "missing"},
              {"bytes", part}, {"total", row.size}, {"sizeBytes", row.size}};
}

Json ModelStore::fetch(const ModelEntry& row) {
  return Json{{"ok", true}, {"state", is_ready(row) ? "ready" : "downloading"}};
}

std::optional<std::string> ModelStore::download(const ModelEntry& row, DownloadOptions) {
  if (is_ready(row)) return std::nullopt;
  return std::string("download failed: downloads are not available yet");
}

void ModelStore::join_fetch_thread_for_tests() {}

}  // namespace kiv::notetaker
