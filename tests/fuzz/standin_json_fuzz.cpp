// The stand-in's request bodies: the bounded parser every area uses, a body written back out as
// the routes do, any bytes written as a JSON string, and the Host check every request passes.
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
  // Any bytes, valid UTF-8 or not, are written back as JSON without throwing.
  (void)kiv::standin::dump_json(nlohmann::json(text));
  (void)kiv::standin::loopback_host_header(text);
  return 0;
}
