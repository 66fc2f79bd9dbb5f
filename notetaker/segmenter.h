// Cuts one side's 16 kHz mono stream into speech segments: stretches of speech with up to 400 ms of
// audio before the onset and at most 300 ms of silence after the end, each stamped with the time it
// began. Plain single-threaded logic: the engine thread owns one per side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "notetaker/types.h"

namespace kiv::notetaker {

// One closed stretch of speech; it owns its samples.
struct SpeechSegment {
  std::vector<float> samples;  // 16 kHz mono float
  std::uint64_t start_ms = 0;  // since the session origin
};

namespace seg {
inline constexpr int kSampleRate = 16000;
inline constexpr std::size_t kFrame = 320;                // 20 ms
inline constexpr float kLevelFloorDb = -120.0f;
inline constexpr float kThemThresholdDb = -55.0f;
inline constexpr float kYouThresholdDb = -42.0f;
inline constexpr float kInitialNoiseFloorDb = -90.0f;
inline constexpr float kNoiseMarginDb = 12.0f;
inline constexpr std::int64_t kCrossTalkWindowMs = 300;
inline constexpr float kThemCrossTalkMarginDb = 20.0f;
inline constexpr float kYouCrossTalkMarginDb = 12.0f;
inline constexpr std::size_t kPreRoll = 6400;            // 400 ms
inline constexpr std::size_t kEndOfSpeech = 19200;       // 1.2 s of silence
inline constexpr std::size_t kMinVoiced = 4000;          // 250 ms
inline constexpr std::size_t kTrailingKept = 4800;       // 300 ms
inline constexpr std::size_t kMaxSegment = 320000;       // 20 s
inline constexpr std::size_t kSplitSpanFrames = 100;     // 2 s
// "Far in the past" for a side that has not delivered audio yet; far enough that the cross-talk
// window can never reach it, near enough that subtracting it cannot overflow.
inline constexpr std::int64_t kNoAudioYetMs = -(std::int64_t{1} << 52);
}  // namespace seg

// 10 x log10 of the mean square (floored at 1e-12), at least -120 dB. An empty block is -120 dB.
float block_level_db(const float* samples, std::size_t n);

// The time a chunk of n samples began, given the whole milliseconds elapsed since the session
// origin when it arrived: elapsed minus its duration, or 0 when that is not positive.
std::int64_t chunk_start_ms(std::int64_t elapsed_ms, std::size_t n);

// The fixed threshold of a side: -55 dB for "them", -42 dB for "you".
float default_threshold_db(Side side);

class Segmenter {
 public:
  Segmenter(Side side, float fixed_threshold_db);
  explicit Segmenter(Side side) : Segmenter(side, default_threshold_db(side)) {}

  // Feeds one chunk; returns the segments that closed while it was processed, in closing order.
  // `other_audio_end_ms` and `other_last_level_db` are the other side's audio_end_ms() and
  // last_chunk_level_db().
  std::vector<SpeechSegment> push_chunk(std::span<const float> samples, std::int64_t chunk_start_ms,
                                        std::int64_t other_audio_end_ms, float other_last_level_db);

  // Drops the unfinished frame and finishes the open segment, if any.
  std::optional<SpeechSegment> flush();

  // Views of the open segment, for draft recognitions.
  bool in_speech() const { return open_; }
  std::size_t open_length() const { return open_ ? seg_samples_.size() : 0; }
  std::span<const float> open_view() const {
    return open_ ? std::span<const float>(seg_samples_) : std::span<const float>();
  }
  std::vector<float> open_samples() const { return {open_view().begin(), open_view().end()}; }
  std::uint64_t open_start_ms() const { return open_ ? seg_start_ms_ : 0; }

  // Read by the other side's push_chunk.
  float last_chunk_level_db() const { return last_chunk_level_db_; }
  std::int64_t audio_end_ms() const { return audio_end_ms_; }

  Side side() const { return side_; }
  float noise_floor_db() const { return noise_floor_db_; }
  std::uint64_t sample_count() const { return sample_count_; }
  std::size_t pending_frame_samples() const { return frame_fill_; }

 private:
  void process_frame(std::vector<SpeechSegment>& closed);
  std::optional<SpeechSegment> finish();
  SpeechSegment split();
  void append_pre_roll(float level);

  Side side_;
  float fixed_threshold_db_;
  float cross_talk_margin_db_;
  float noise_floor_db_ = seg::kInitialNoiseFloorDb;
  float cross_talk_ref_db_ = seg::kLevelFloorDb;
  float last_chunk_level_db_ = seg::kLevelFloorDb;
  std::int64_t audio_end_ms_ = seg::kNoAudioYetMs;
  std::uint64_t sample_count_ = 0;
  std::uint64_t base_count_ = 0;
  std::int64_t base_start_ms_ = 0;

  std::array<float, seg::kFrame> frame_{};
  std::size_t frame_fill_ = 0;

  // Pre-roll: whole frames only, oldest first, with one level per frame.
  std::vector<float> pre_roll_;
  std::vector<float> pre_roll_levels_;

  bool open_ = false;
  std::vector<float> seg_samples_;
  std::vector<float> seg_levels_;  // the segment's level history, one entry per frame
  std::uint64_t seg_start_ms_ = 0;
  std::size_t voiced_ = 0;
  bool continued_ = false;  // the open segment carries on one that was split at 20 s
  std::size_t silence_run_ = 0;
};

}  // namespace kiv::notetaker
