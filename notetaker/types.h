// Types shared across the note-taker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "notetaker/json.h"

namespace kiv::notetaker {

// "them" is the PC's sound (the other party), "you" the microphone (the agent). Per-side
// structures exist twice, "them" first.
enum class Side { Them = 0, You = 1 };

constexpr std::string_view side_name(Side s) { return s == Side::Them ? "them" : "you"; }

struct TranscriptLine {
  std::uint64_t id = 0;
  Side side = Side::Them;
  std::string text;
  bool final = false;
  std::uint64_t at_ms = 0;

  // side, hyphen, id: "you-3"
  std::string key() const { return std::string(side_name(side)) + "-" + std::to_string(id); }
  Json to_json() const {
    return Json{{"atMs", at_ms}, {"final", final}, {"id", id}, {"side", side_name(side)}, {"text", text}};
  }
};

}  // namespace kiv::notetaker
