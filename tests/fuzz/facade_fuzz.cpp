// The facade's request handling: each input is a request line as kiv-notetaker reads it. Ops that
// start threads or programs (start, modelFetch, openSettings) are left out; everything else,
// the journal's requests included, runs against a scratch data folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "notetaker/journal.h"
#include "notetaker/lib.h"

namespace {

class QuietPlatform : public kiv::notetaker::Platform {
 public:
  std::string name() const override { return "linux"; }
  std::uint32_t os_build() const override { return 0; }
  std::string mic_consent() const override { return "granted"; }
  void open_settings(kiv::notetaker::SettingsPane) override {}
  void keep_awake(bool) override {}
  unsigned processor_count() const override { return 2; }
};

std::filesystem::path scratch() {
  static const auto dir = std::filesystem::temp_directory_path() / ("kiv-fuzz-facade-" + std::to_string(::getpid()));
  return dir;
}

kiv::notetaker::NoteTakerEngine& engine() {
  static kiv::notetaker::NoteTakerEngine* e = [] {
    kiv::notetaker::NoteTakerOptions o;
    o.home = scratch();
    o.platform = std::make_shared<QuietPlatform>();
    o.capture = "silence";
    o.catalog = std::vector<kiv::notetaker::ModelEntry>{
        {"base.en-q8_0", "m.bin", 4, "http://127.0.0.1:9/m.bin", std::string(64, 'a')}};
    return new kiv::notetaker::NoteTakerEngine(std::move(o));
  }();
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiv::notetaker::Json;
  static int runs = 0;
  if (++runs % 2000 == 0) {  // keep the scratch folder small
    std::error_code ec;
    std::filesystem::remove_all(scratch() / "Notetaker", ec);
  }
  Json req = kiv::notetaker::parse_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
  if (req.is_discarded()) return 0;
  if (req.is_object()) {
    auto op = req.find("op");
    if (op != req.end() && op->is_string()) {
      const std::string o = op->get<std::string>();
      if (o == "start" || o == "modelFetch" || o == "openSettings") return 0;
    }
  }
  Json reply = engine().handle(req);
  (void)kiv::notetaker::dump_compact(reply);
  return 0;
}
