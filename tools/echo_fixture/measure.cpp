/*
 * Runs an echo canceller over a fixture's recordings and scores what is left: how much echo power
 * went away, and whether speech segments begin where the near speaker does. run_canceller feeds
 * both recordings in chunks under a chosen delivery and returns a signal as long as the
 * microphone's. score measures such a signal where only the far end speaks, then cuts it into
 * segments with you_segments and compares them with those of the near end alone. speak and
 * standard_clips make the input speech with espeak-ng and return nothing without it.
 */
#include "tools/echo_fixture/measure.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "notetaker/segmenter.h"
#include "notetaker/wav.h"

namespace kiv::echo_fixture {
namespace {

constexpr std::size_t kSegChunk = 1600;  // 100 ms
// Keeps the first two seconds out of the echo ratio, while a canceller may still be adapting.
// Segment starts in that time still count.
constexpr std::int64_t kSkipMs = 2000;
constexpr std::int64_t kEchoTailMs = 300;
constexpr std::int64_t kPreRollMs = 400;  // a segment starts this much before its first speech
constexpr double kStartToleranceMs = 100.0;

// Widens each far stretch at both ends: one from 5000 to 8000 ms covers 4600 up to, but not
// including, 8300 ms.
bool in_far_only(const Fixture& f, std::int64_t ms) {
  for (const auto& s : f.stretches)
    if (s.kind == "far" && ms >= s.start_ms - kPreRollMs && ms < s.end_ms + kEchoTailMs) return true;
  return false;
}

}  // namespace

// Without a canceller the microphone signal comes back unchanged, as a baseline. Both chunk sizes
// must be above zero or the loops never advance. `max_backlog` is only ever raised, so the caller
// sets its starting value.
std::vector<float> run_canceller(notetaker::EchoCanceller* canceller, const Fixture& f, const Delivery& d,
                                 std::size_t* max_backlog) {
  if (!canceller) return f.you;
  // The far recording as its own device delivers it: resampled by its clock's drift.
  std::vector<float> far = f.them;
  if (d.far_arrival_ppm != 0.0) {
    // A positive drift gives more samples: at 1000 ppm the step is 1 / 1.001, so 1000 input
    // samples become about 1001, by linear interpolation.
    const double step = 1.0 / (1.0 + d.far_arrival_ppm * 1e-6);
    std::vector<float> out;
    out.reserve(far.size() + far.size() / 1000 + 1);
    // Stops while a following sample still exists, because the interpolation reads far[i + 1].
    for (double t = 0; t + 1 < static_cast<double>(far.size()); t += step) {
      const auto i = static_cast<std::size_t>(t);
      const float fr = static_cast<float>(t - static_cast<double>(i));
      out.push_back(far[i] * (1 - fr) + far[i + 1] * fr);
    }
    far = std::move(out);
  }
  std::vector<float> out;
  out.reserve(f.you.size() + 2000);
  std::size_t near_pos = 0, far_pos = 0;
  // Maps a microphone position to the far position due by then, so both signals run out together
  // even when drift changed the far length.
  const double far_per_near = static_cast<double>(far.size()) / static_cast<double>(f.you.size());
  // Pushes whole chunks only: with a chunk of 480 and 1000 samples due, 960 go in and 40 wait for
  // a later call.
  auto feed_far = [&](std::size_t upto) {
    while (far_pos + d.far_chunk <= upto) {
      canceller->push_far(std::span<const float>(far).subspan(far_pos, d.far_chunk));
      far_pos += d.far_chunk;
    }
  };
  while (near_pos < f.you.size()) {
    const std::size_t n = std::min(d.near_chunk, f.you.size() - near_pos);
    const auto far_due = static_cast<std::size_t>(static_cast<double>(near_pos + n) * far_per_near);
    // The far audio normally goes in before the microphone chunk of the same time; with `far_late`
    // it follows, so the canceller meets the echo first.
    if (!d.far_late) feed_far(std::min(far_due, far.size()));
    auto o = canceller->push_near(std::span<const float>(f.you).subspan(near_pos, n));
    out.insert(out.end(), o.begin(), o.end());
    if (d.far_late) feed_far(std::min(far_due, far.size()));
    near_pos += n;
    if (max_backlog) *max_backlog = std::max(*max_backlog, canceller->far_backlog());
  }
  auto rest = canceller->drain();
  out.insert(out.end(), rest.begin(), rest.end());
  // Cuts or zero-pads to the microphone's length, so that sample i still lines up with f.echo[i]
  // in score.
  out.resize(f.you.size(), 0.0f);
  return out;
}

std::vector<SegmentStart> you_segments(const std::vector<float>& them, const std::vector<float>& mic,
                                       bool with_them) {
  notetaker::Segmenter t(notetaker::Side::Them), y(notetaker::Side::You);
  std::vector<SegmentStart> out;
  auto keep = [&](std::vector<notetaker::SpeechSegment> segs) {
    for (auto& s : segs) out.push_back({static_cast<std::int64_t>(s.start_ms), s.samples.size()});
  };
  for (std::size_t pos = 0; pos < mic.size(); pos += kSegChunk) {
    const std::size_t n = std::min(kSegChunk, mic.size() - pos);
    const auto start = static_cast<std::int64_t>(pos * 1000 / 16000);
    // Them goes first, so the You segmenter sees the other side's level for this same chunk, while
    // Them sees You's from the chunk before.
    if (with_them && pos < them.size()) {
      const std::size_t m = std::min(n, them.size() - pos);
      t.push_chunk(std::span<const float>(them).subspan(pos, m), start, y.audio_end_ms(), y.last_chunk_level_db());
    }
    keep(with_them ? y.push_chunk(std::span<const float>(mic).subspan(pos, n), start, t.audio_end_ms(),
                                  t.last_chunk_level_db())
                   : y.push_chunk(std::span<const float>(mic).subspan(pos, n), start, notetaker::seg::kNoAudioYetMs,
                                  notetaker::seg::kLevelFloorDb));
  }
  // Speech still open when the recording ends becomes a last segment.
  if (auto s = y.flush()) out.push_back({static_cast<std::int64_t>(s->start_ms), s->samples.size()});
  return out;
}

Score score(const Fixture& f, const std::vector<float>& processed, bool cross_talk) {
  Score sc;
  double echo = 0, left = 0;
  for (std::size_t i = 0; i < processed.size() && i < f.echo.size(); ++i) {
    const auto ms = static_cast<std::int64_t>(i * 1000 / kRate);
    if (ms < kSkipMs || !in_far_only(f, ms)) continue;
    echo += double(f.echo[i]) * f.echo[i];
    left += double(processed[i]) * processed[i];
  }
  // A hundredth of the echo power left gives 20 dB. The floors avoid dividing by zero; with no
  // far-only samples the result is 0 dB.
  sc.erle_db = 10.0 * std::log10(std::max(echo, 1e-20) / std::max(left, 1e-20));

  sc.segments = you_segments(f.them, processed, cross_talk);
  for (const auto& s : sc.segments)
    if (in_far_only(f, s.start_ms)) ++sc.far_only_starts;

  const auto reference = you_segments({}, f.near, false);
  sc.reference_segments = static_cast<int>(reference.size());
  for (const auto& r : reference) {
    // Stays far outside the tolerance when there are no segments, so nothing counts as found. A
    // reference at 4000 ms is found by a start at 4060, not by one at 4150.
    double best = 1e9;
    for (const auto& s : sc.segments) best = std::min(best, std::fabs(double(s.start_ms - r.start_ms)));
    if (best <= kStartToleranceMs) {
      ++sc.found;
      sc.worst_start_error_ms = std::max(sc.worst_start_error_ms, best);
    }
  }
  return sc;
}

std::optional<std::vector<float>> speak(const std::string& text, const std::string& voice) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) return std::nullopt;
  static int counter = 0;
  // The process id and counter keep names apart between parallel runs and successive calls.
  const auto path = std::filesystem::temp_directory_path() /
                    ("kiv-echo-speak-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".wav");
  const std::string cmd = "espeak-ng -v '" + voice + "' -w '" + path.string() + "' '" + text + "' 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  auto wav = notetaker::read_wav(path);
  // Removed before the result is checked, so a failed run leaves no file; the error code keeps a
  // missing file from throwing.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (rc != 0 || !wav) return std::nullopt;
  return wav.audio->to_16k_mono();
}

std::optional<Clips> standard_clips() {
  auto far = speak("Well, I have been thinking about the annuity you showed me last week. My wife and I want "
                   "to know what happens to the money if one of us passes away early.",
                   "en-us+m3");
  auto near = speak("That is a good question. The contract pays the remaining balance to your beneficiary, "
                    "and you can choose a joint life option as well.",
                    "en-gb+f3");
  if (!far || !near) return std::nullopt;
  return Clips{std::move(*far), std::move(*near)};
}

}  // namespace kiv::echo_fixture
