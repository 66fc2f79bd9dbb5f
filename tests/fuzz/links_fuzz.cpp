// The shell's link and URL parsers over arbitrary text: opened links, deep-link payloads, the
// URL parser behind the navigation policy, and the sign-in configuration readers.
#include <cstdint>
#include <string>

#include "framework/url.h"
#include "shell/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)kiv::framework::parse_url(text);
  (void)kiv::shell::classify_link_url(text, std::string("com.googleusercontent.apps.123-abc"));
  (void)kiv::shell::classify_link_url(text, std::nullopt);
  (void)kiv::shell::parse_link_payload(text);
  (void)kiv::shell::normalize_uuid(text);
  (void)kiv::shell::google_redirect_scheme(text, ".apps.googleusercontent.com");
  (void)kiv::shell::google_client_id(text);
  (void)kiv::shell::desktop_schemes(text);
  return 0;
}
