// Bounded JSON parsing, JSON written safely, and the loopback Host check.
#include <arpa/inet.h>

#include <cctype>

#include "tools/standin/core/json.h"

namespace kiv::standin {

namespace {

// nlohmann's DOM builder with a depth gate: returning false from a SAX call ends the parse.
class BoundedSax : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  // With false the builder records a parse error instead of throwing it, so parse_json has to ask
  // is_errored() as well.
  explicit BoundedSax(nlohmann::json& out) : json_sax_dom_parser(out, false) {}
  bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
  bool end_object() { --depth_; return json_sax_dom_parser::end_object(); }
  bool end_array() { --depth_; return json_sax_dom_parser::end_array(); }

 private:
  // Objects and arrays share one count, raised before the test: level 32 passes, level 33 returns
  // false before the base class opens the container.
  bool enter() { return ++depth_ <= kMaxJsonDepth; }
  int depth_ = 0;
};

bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

}  // namespace

nlohmann::json parse_json(std::string_view text) {
  nlohmann::json out;
  BoundedSax sax(out);
  bool ok = false;
  try {
    // The last argument makes the parse strict: text left after the value, as in "{} x", fails it.
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true) && !sax.is_errored();
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  return ok ? out : nlohmann::json(nlohmann::json::value_t::discarded);
}

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool loopback_host_header(const std::string& value) {
  std::string host = value;
  if (!host.empty() && host.front() == '[') {  // "[::1]" or "[::1]:port"
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = host.substr(close + 1);
    // Only a colon and digits may follow the bracket; "[::1]:" with no digits passes, "[::1]:80x"
    // does not.
    if (!rest.empty() && (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos))
      return false;
    return is_loopback(host.substr(1, close - 1));
  }
  // Splits at the first colon, so an IPv6 address without brackets is refused here: in "::1" the
  // rest after that colon is ":1", not digits.
  if (auto colon = host.find(':'); colon != std::string::npos) {
    if (host.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
    host.resize(colon);
  }
  // is_loopback compares "localhost" exactly, so case and one trailing dot go first:
  // "LocalHost.:80" has lost its port by now and ends as "localhost".
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host.back() == '.') host.pop_back();
  return is_loopback(host);
}

}  // namespace kiv::standin
