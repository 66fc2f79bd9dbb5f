// The stand-in's request bodies: the bounded parser every module uses, a body written back out as
// the routes do, and the Host check every request passes.
#include <cstdint>
#include <string>

#include "tools/standin/core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json j = kiv::standin::parse_json(text);
  if (!j.is_discarded()) {
    (void)j.dump();
    if (j.is_object()) {
      auto it = j.find("data");
      if (it != j.end() && it->is_object()) (void)it->dump();
    }
  }
  (void)kiv::standin::loopback_host_header(text);
  return 0;
}
