#include "notetaker/json.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kiv::notetaker {

std::optional<std::int64_t> whole_i64(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A number written with a fraction or exponent (or an integer too large for 64 bits, which the
    // parser keeps as a double) is exact only up to 2^53: beyond that the double may not be the
    // number that was written (-9223372036854775809 reads as -2^63), so it is refused.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9007199254740992.0 || d > 9007199254740992.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

namespace {

// nlohmann's DOM builder with a depth gate: returning false from a SAX call ends the parse.
class BoundedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  BoundedSax(Json& out, int max_depth) : json_sax_dom_parser(out, false), max_depth_(max_depth) {}
  bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
  bool end_object() { --depth_; return json_sax_dom_parser::end_object(); }
  bool end_array() { --depth_; return json_sax_dom_parser::end_array(); }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }
  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Json parse_bounded(std::string_view text, int max_depth, bool* too_deep) {
  Json out;
  BoundedSax sax(out, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &sax, Json::input_format_t::json, true) && !sax.is_errored();
  } catch (const Json::exception&) {
    ok = false;
  }
  if (too_deep) *too_deep = sax.too_deep();
  if (!ok) return Json(Json::value_t::discarded);
  return out;
}

bool within_depth(const Json& v, int max_depth) {
  // Depth-first over containers with an explicit stack of (value, depth).
  std::vector<std::pair<const Json*, int>> todo{{&v, v.is_structured() ? 1 : 0}};
  while (!todo.empty()) {
    auto [j, d] = todo.back();
    todo.pop_back();
    if (d > max_depth) return false;
    if (!j->is_structured()) continue;
    for (const auto& child : *j)
      if (child.is_structured()) todo.emplace_back(&child, d + 1);
  }
  return true;
}

std::string dump_compact(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kiv::notetaker
