/*
 * Splits a sample stream into 20 ms frames, decides for each whether it is speech, and collects
 * speech frames into segments. push_chunk() sets the chunk's time base and cross-talk level, then
 * hands each full frame to process_frame(), which keeps a rolling pre-roll while no segment is
 * open and grows the segment while one is. A segment leaves through finish() after a long silence
 * or a flush, or through split() when it reaches the maximum length. Sample buffers and their
 * per-frame level lists must change together, because split() turns a level index into a sample
 * position.
 */
#include "notetaker/segmenter.h"

#include <utility>

#include <algorithm>
#include <cmath>

namespace kiv::notetaker {

float block_level_db(const float* samples, std::size_t n) {
  if (n == 0) return seg::kLevelFloorDb;
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += samples[i] * samples[i];
  // The lower bound keeps log10 away from zero: silence gives -120 dB, while a constant 0.1 has a
  // mean square of 0.01 and gives -20 dB.
  const float mean = std::max(sum / static_cast<float>(n), 1e-12f);
  return std::max(10.0f * std::log10(mean), seg::kLevelFloorDb);
}

std::int64_t chunk_start_ms(std::int64_t elapsed_ms, std::size_t n) {
  // For example, 1600 samples last 100 ms, so a chunk arriving at 1000 ms began at 900 ms.
  const std::int64_t duration = static_cast<std::int64_t>(n) * 1000 / seg::kSampleRate;
  const std::int64_t start = elapsed_ms - duration;
  return start > 0 ? start : 0;
}

float default_threshold_db(Side side) {
  return side == Side::Them ? seg::kThemThresholdDb : seg::kYouThresholdDb;
}

Segmenter::Segmenter(Side side, float fixed_threshold_db)
    : side_(side),
      fixed_threshold_db_(fixed_threshold_db),
      cross_talk_margin_db_(side == Side::Them ? seg::kThemCrossTalkMarginDb : seg::kYouCrossTalkMarginDb) {
  // Pre-roll plus one frame: appending before trimming never reallocates.
  pre_roll_.reserve(seg::kPreRoll + seg::kFrame);
  // One level per frame: 6400 / 320 + 1 = 21 entries.
  pre_roll_levels_.reserve(seg::kPreRoll / seg::kFrame + 1);
}

std::vector<SpeechSegment> Segmenter::push_chunk(std::span<const float> samples, std::int64_t start_ms,
                                                 std::int64_t other_audio_end_ms, float other_last_level_db) {
  std::vector<SpeechSegment> closed;

  // Bleed from the other side counts as speech only when clearly louder than what that side plays.
  cross_talk_ref_db_ = (start_ms - other_audio_end_ms <= seg::kCrossTalkWindowMs)
                           ? other_last_level_db - cross_talk_margin_db_
                           : seg::kLevelFloorDb;

  // Measured over blocks counted from the chunk's own start, independent of the frames being
  // assembled in `frame_`, so a short last block counts too. The other side's segmenter takes this
  // value as its cross-talk reference.
  float loudest = seg::kLevelFloorDb;
  for (std::size_t off = 0; off < samples.size(); off += seg::kFrame) {
    const std::size_t len = std::min(seg::kFrame, samples.size() - off);
    loudest = std::max(loudest, block_level_db(samples.data() + off, len));
  }
  last_chunk_level_db_ = loudest;
  audio_end_ms_ = start_ms + static_cast<std::int64_t>(samples.size()) * 1000 / seg::kSampleRate;

  // Ties this chunk's first sample to `start_ms`. It must happen before the loop advances
  // `sample_count_`, since process_frame() dates a new segment by its distance from this point.
  base_count_ = sample_count_;
  base_start_ms_ = start_ms;

  std::size_t i = 0;
  while (i < samples.size()) {
    // Frames may span chunks: with 100 samples pending, a chunk of 500 first gives 220 to complete
    // a frame, and the remaining 280 wait for the next chunk.
    const std::size_t take = std::min(seg::kFrame - frame_fill_, samples.size() - i);
    std::copy_n(samples.data() + i, take, frame_.data() + frame_fill_);
    frame_fill_ += take;
    sample_count_ += take;
    i += take;
    if (frame_fill_ == seg::kFrame) {
      process_frame(closed);
      frame_fill_ = 0;
    }
  }
  return closed;
}

void Segmenter::process_frame(std::vector<SpeechSegment>& closed) {
  const float level = block_level_db(frame_.data(), seg::kFrame);

  if (sample_count_ < seg::kFrame + 1) {
    noise_floor_db_ = level;  // the very first frame sets the floor: a hum from the start is not speech
  } else if (noise_floor_db_ > level) {
    // The floor falls fast and rises very slowly, so speech hardly lifts it: from -60 dB, a frame
    // at -70 moves it to -63, but one at -20 only to -59.96.
    noise_floor_db_ = 0.7f * noise_floor_db_ + 0.3f * level;
  } else {
    noise_floor_db_ = noise_floor_db_ + 0.001f * (level - noise_floor_db_);
  }

  // The strictest of three limits wins. With a fixed threshold of -42 dB and a floor of -60, the
  // noise limit is -48, so -42 applies unless the cross-talk reference is higher.
  const float threshold =
      std::max({fixed_threshold_db_, noise_floor_db_ + seg::kNoiseMarginDb, cross_talk_ref_db_});
  const bool speech = level > threshold;

  if (open_) {
    seg_samples_.insert(seg_samples_.end(), frame_.begin(), frame_.end());
    seg_levels_.push_back(level);
    if (speech) {
      silence_run_ = 0;
      voiced_ += seg::kFrame;
    } else {
      silence_run_ += seg::kFrame;
      // 19200 samples are 60 quiet frames in a row; a single speech frame restarts the count. The
      // return is needed because finish() has closed the segment, even when it yields nothing.
      if (silence_run_ >= seg::kEndOfSpeech) {
        if (auto s = finish()) closed.push_back(std::move(*s));
        return;
      }
    }
    if (seg_samples_.size() >= seg::kMaxSegment) closed.push_back(split());
    return;
  }

  // Runs before the speech test so that the onset frame is already in the pre-roll when the
  // segment is built from it.
  append_pre_roll(level);
  if (!speech) return;

  open_ = true;
  const auto pre_len = static_cast<std::int64_t>(pre_roll_.size());
  // The pre-roll ends at the current frame's end, so its length is subtracted, and the result may
  // be negative. With a chunk starting at 1000 ms, a frame ending 640 samples in and a full
  // pre-roll, the offset is -5760 samples and the segment starts at 640 ms.
  const std::int64_t offset_samples = static_cast<std::int64_t>(sample_count_ - base_count_) - pre_len;
  const std::int64_t start = base_start_ms_ + offset_samples * 1000 / seg::kSampleRate;
  seg_start_ms_ = start > 0 ? static_cast<std::uint64_t>(start) : 0;
  seg_samples_.assign(pre_roll_.begin(), pre_roll_.end());
  seg_levels_.assign(pre_roll_levels_.begin(), pre_roll_levels_.end());
  voiced_ = seg::kFrame;
  silence_run_ = 0;
  pre_roll_.clear();
  pre_roll_levels_.clear();
}

void Segmenter::append_pre_roll(float level) {
  pre_roll_.insert(pre_roll_.end(), frame_.begin(), frame_.end());
  pre_roll_levels_.push_back(level);
  if (pre_roll_.size() > seg::kPreRoll) {
    const std::size_t drop = pre_roll_.size() - seg::kPreRoll;  // always whole frames
    pre_roll_.erase(pre_roll_.begin(), pre_roll_.begin() + static_cast<std::ptrdiff_t>(drop));
    pre_roll_levels_.erase(pre_roll_levels_.begin(),
                           pre_roll_levels_.begin() + static_cast<std::ptrdiff_t>(drop / seg::kFrame));
  }
}

std::optional<SpeechSegment> Segmenter::finish() {
  open_ = false;
  pre_roll_.clear();
  pre_roll_levels_.clear();
  // The counters are read before they are reset below. After 1.2 s of silence the excess is 19200
  // - 4800 = 14400 samples, leaving 300 ms at the end.
  const std::size_t voiced = voiced_;
  const std::size_t excess = silence_run_ > seg::kTrailingKept ? silence_run_ - seg::kTrailingKept : 0;
  SpeechSegment out;
  out.start_ms = seg_start_ms_;
  out.samples = std::move(seg_samples_);
  seg_samples_.clear();
  seg_levels_.clear();
  voiced_ = 0;
  silence_run_ = 0;
  const bool continued = std::exchange(continued_, false);
  // A click or a cough is not worth recognising; the rest of a sentence split at 20 s is, however
  // short, as long as it holds any speech.
  if (voiced < seg::kMinVoiced && !(continued && voiced > 0)) return std::nullopt;
  // The inner min keeps the unsigned subtraction from wrapping.
  out.samples.resize(out.samples.size() - std::min(excess, out.samples.size()));
  return out;
}

SpeechSegment Segmenter::split() {
  // Cut at the quietest frame of the last 2 s, so a long monologue breaks between words.
  const std::size_t n = seg_levels_.size();
  // At the 20 s limit there are 1000 levels, so the search covers frames 900 to 999; on a tie the
  // earliest wins.
  const std::size_t k = std::min<std::size_t>(n == 0 ? 0 : n - 1, seg::kSplitSpanFrames);
  std::size_t idx = n == 0 ? 0 : n - 1;
  if (k > 0) {
    idx = n - k;
    for (std::size_t i = n - k + 1; i < n; ++i)
      if (seg_levels_[i] < seg_levels_[idx]) idx = i;
  }
  // The quietest frame stays with the first part. If it is frame 949, the cut falls at 304000
  // samples, and the rest stays open with its start moved on by 19000 ms.
  const std::size_t cut = std::min((idx + 1) * seg::kFrame, seg_samples_.size());

  SpeechSegment out;
  out.start_ms = seg_start_ms_;
  out.samples.assign(seg_samples_.begin(), seg_samples_.begin() + static_cast<std::ptrdiff_t>(cut));

  seg_samples_.erase(seg_samples_.begin(), seg_samples_.begin() + static_cast<std::ptrdiff_t>(cut));
  const std::size_t drop_levels = std::min(idx + 1, n);
  seg_levels_.erase(seg_levels_.begin(), seg_levels_.begin() + static_cast<std::ptrdiff_t>(drop_levels));
  seg_start_ms_ += static_cast<std::uint64_t>(cut) * 1000 / seg::kSampleRate;
  voiced_ = seg::kFrame * seg_levels_.size();
  silence_run_ = 0;
  continued_ = true;
  return out;
}

std::optional<SpeechSegment> Segmenter::flush() {
  // Under 20 ms of audio is lost here. An open segment still has to pass the minimum-speech rule
  // in finish(), so the result can be empty.
  frame_fill_ = 0;
  if (!open_) return std::nullopt;
  return finish();
}

}  // namespace kiv::notetaker
