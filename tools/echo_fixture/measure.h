// How well an echo canceller does on an open-speaker fixture: the echo it leaves during the far
// end's stretches (ERLE), whether the microphone side's segmenter starts a segment there, and
// whether every segment of the clean near end is still found, starting within 100 ms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "notetaker/echo.h"
#include "notetaker/types.h"
#include "tools/echo_fixture/room.h"

namespace kiv::echo_fixture {

struct SegmentStart {
  std::int64_t start_ms = 0;
  std::size_t samples = 0;
};

struct Score {
  double erle_db = 0.0;            // in the far-only stretches, after the first 2 s
  int far_only_starts = 0;         // "you" segments starting in a far-only stretch
  int reference_segments = 0;      // segments of the clean near end
  int found = 0;                   // of them, found again with the start within 100 ms
  double worst_start_error_ms = 0; // of those found
  std::vector<SegmentStart> segments;  // the "you" side's segments of the processed microphone
};

// How the streams reach the canceller: chunk length of each side and the far clock's drift as the
// PC-sound device delivers it (+: more far samples per second than near ones), and whether the far
// chunk of a moment comes after the near one.
struct Delivery {
  std::size_t near_chunk = 800;  // 50 ms
  std::size_t far_chunk = 800;
  double far_arrival_ppm = 0.0;
  bool far_late = false;
};

// The microphone through `canceller` (null: untouched), as long as the microphone recording; also
// reports the largest far backlog seen.
std::vector<float> run_canceller(notetaker::EchoCanceller* canceller, const Fixture& f, const Delivery& d = {},
                                 std::size_t* max_backlog = nullptr);

// The "you" side's segments of `mic`, with the "them" side's segmenter fed the far end alongside,
// as the engine does, in 100 ms chunks on a simulated clock.
std::vector<SegmentStart> you_segments(const std::vector<float>& them, const std::vector<float>& mic,
                                       bool with_them = true);

// `cross_talk`: whether the "you" side's segmenter raises its threshold while the "them" side is
// loud, as the engine does when it has no canceller.
Score score(const Fixture& f, const std::vector<float>& processed, bool cross_talk);

// Speaks `text` with espeak-ng's `voice` at 16 kHz; nothing when espeak-ng is missing.
std::optional<std::vector<float>> speak(const std::string& text, const std::string& voice);

// The clean far and near recordings the tests and the benchmark build their fixtures from.
struct Clips {
  std::vector<float> far, near;
};
std::optional<Clips> standard_clips();

}  // namespace kiv::echo_fixture
