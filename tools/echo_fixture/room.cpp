/*
 * Builds a synthetic microphone recording from two clips and turns the result into JSON and WAV.
 * make_open_speaker drives the work: it levels both clips, lays them on one timeline as a far and
 * a near track, sends the finished far track through room_echo, then sums near end, echo and
 * noise. Random numbers come from generators seeded from the room, so the same clips and room give
 * the same fixture again with the same standard library.
 */
#include "tools/echo_fixture/room.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

namespace kiv::echo_fixture {
namespace {

constexpr double kGapS = 2.0;  // longer than the segmenter's 1.2 s end of speech
constexpr double kLeadS = 0.3;
constexpr double kTailS = 1.5;
constexpr double kFarRmsDb = -22.0;
constexpr double kNearRmsDb = -24.0;

double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

// Scales a clip so that its louder half (the speech, not its pauses) has the given RMS level.
std::vector<float> at_level(const std::vector<float>& clip, double rms_db) {
  // Mean square of each whole 10 ms frame (160 samples). A clip shorter than one frame has none
  // and comes back unscaled.
  std::vector<float> sq;
  for (std::size_t i = 0; i + 160 <= clip.size(); i += 160) {
    double e = 0;
    for (std::size_t k = 0; k < 160; ++k) e += double(clip[i + k]) * clip[i + k];
    sq.push_back(static_cast<float>(e / 160));
  }
  if (sq.empty()) return clip;
  std::sort(sq.begin(), sq.end());
  double sum = 0;
  std::size_t n = 0;
  // After sorting, the louder half is the upper one: with 5 frames, indices 2 to 4 are averaged.
  for (std::size_t i = sq.size() / 2; i < sq.size(); ++i, ++n) sum += sq[i];
  const double rms = std::sqrt(sum / std::max<std::size_t>(n, 1));
  // A silent clip has no level to scale from, and dividing by zero would fill it with NaN.
  if (rms <= 0) return clip;
  const double g = db_to_gain(rms_db) / rms;
  std::vector<float> out(clip.size());
  for (std::size_t i = 0; i < clip.size(); ++i) out[i] = static_cast<float>(clip[i] * g);
  return out;
}

// Mixes rather than overwrites, growing the track with zeros when the clip runs past its end.
void add_at(std::vector<float>& dst, const std::vector<float>& src, std::size_t at) {
  if (dst.size() < at + src.size()) dst.resize(at + src.size(), 0.0f);
  for (std::size_t i = 0; i < src.size(); ++i) dst[at + i] += src[i];
}

std::size_t samples_of(double seconds) { return static_cast<std::size_t>(std::llround(seconds * kRate)); }
std::int64_t ms_of(std::size_t samples) { return static_cast<std::int64_t>(samples * 1000 / kRate); }

// Catmull-Rom interpolation of x at fractional position t.
float sample_at(const std::vector<float>& x, double t) {
  // floor, not truncation, keeps f in [0, 1) before the start too: t = -0.25 gives i = -1 and f =
  // 0.75. Samples outside the clip count as silence.
  const auto i = static_cast<std::int64_t>(std::floor(t));
  const double f = t - static_cast<double>(i);
  auto at = [&](std::int64_t k) { return k < 0 || k >= static_cast<std::int64_t>(x.size()) ? 0.0 : double(x[k]); };
  const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
  return static_cast<float>(p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0))));
}

}  // namespace

std::vector<float> room_echo(const std::vector<float>& far, const Room& room) {
  // Impulse response: the direct path, then sparse reflections with random signs decaying
  // exponentially.
  std::mt19937 rng(room.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<std::size_t> gap(4, 40);
  const std::size_t tail = samples_of(room.tail_ms / 1000.0);
  const double tau = room.decay_ms / 1000.0 * kRate;
  std::vector<std::pair<std::size_t, double>> h{{0, 1.0}};
  // The first reflection comes 12 to 48 samples after the direct path, later ones 4 to 40 apart.
  // With a decay of 25 ms, tau is 400 samples, so a reflection at k = 400 is scaled by about 0.37.
  for (std::size_t k = 8 + gap(rng); k <= tail; k += gap(rng)) h.emplace_back(k, 0.5 * normal(rng) * std::exp(-double(k) / tau));

  // The far end on the microphone's clock: a sample n of the microphone hears far time n * (1 + drift).
  const double rate = 1.0 + room.drift_ppm * 1e-6;
  const double delay = room.delay_ms / 1000.0 * kRate;
  std::vector<float> warped(far.size());
  // With +100 ppm, sample 160000 (10 s) reads the far end 16 samples further on than without
  // drift.
  for (std::size_t n = 0; n < far.size(); ++n) warped[n] = sample_at(far, static_cast<double>(n) * rate - delay);

  std::vector<float> echo(far.size(), 0.0f);
  const double n_total = std::max<double>(1.0, static_cast<double>(far.size()));
  for (std::size_t n = 0; n < far.size(); ++n) {
    double acc = 0;
    for (const auto& [k, g] : h)
      if (k <= n) acc += g * warped[n - k];
    // The level moves linearly in dB: -3 dB with a change of -3 dB starts at -3 and nears -6 at
    // the end.
    const double level = room.echo_db + room.level_change_db * (static_cast<double>(n) / n_total);
    echo[n] = static_cast<float>(acc * db_to_gain(level));
  }
  return echo;
}

Fixture make_open_speaker(const std::vector<float>& far_clip, const std::vector<float>& near_clip,
                          const Room& room) {
  const std::vector<float> far = at_level(far_clip, kFarRmsDb);
  const std::vector<float> near = at_level(near_clip, kNearRmsDb);
  Fixture f;
  f.room = room;
  std::size_t t = samples_of(kLeadS);
  // Both clips of a stretch start at t and the longer one sets its end, so t always lands past
  // everything placed so far.
  auto place = [&](const char* kind, bool with_far, bool with_near) {
    const std::size_t len = std::max(with_far ? far.size() : 0, with_near ? near.size() : 0);
    if (with_far) add_at(f.them, far, t);
    if (with_near) add_at(f.near, near, t);
    f.stretches.push_back({kind, ms_of(t), ms_of(t + len)});
    t += len + samples_of(kGapS);
  };
  place("far", true, false);
  place("near", false, true);
  place("both", true, true);
  place("far", true, false);
  // The last place() also added a gap, which the tail replaces. Both tracks are then padded to one
  // length, which the mixing loop below relies on.
  const std::size_t total = t - samples_of(kGapS) + samples_of(kTailS);
  f.them.resize(total, 0.0f);
  f.near.resize(total, 0.0f);
  // Runs on the padded track, so the delayed end of the last stretch can ring out into the tail.
  f.echo = room_echo(f.them, room);

  // A different seed from the one room_echo uses, so the noise doesn't repeat the reflections'
  // random sequence.
  std::mt19937 rng(room.seed + 1);
  std::normal_distribution<double> normal(0.0, db_to_gain(room.noise_db));
  f.you.resize(total);
  for (std::size_t i = 0; i < total; ++i)
    f.you[i] = std::clamp(static_cast<float>(f.near[i] + f.echo[i] + normal(rng)), -1.0f, 1.0f);
  return f;
}

std::string truth_json(const Fixture& f) {
  // Noise, reflection settings and seed are left out, so this text alone can't rebuild the
  // fixture.
  nlohmann::json j;
  j["sampleRate"] = kRate;
  j["delayMs"] = f.room.delay_ms;
  j["driftPpm"] = f.room.drift_ppm;
  j["echoDb"] = f.room.echo_db;
  j["levelChangeDb"] = f.room.level_change_db;
  j["stretches"] = nlohmann::json::array();
  for (const auto& s : f.stretches) {
    nlohmann::json speakers = s.kind == "both" ? nlohmann::json{"them", "you"}
                                               : nlohmann::json{s.kind == "far" ? "them" : "you"};
    j["stretches"].push_back({{"kind", s.kind}, {"startMs", s.start_ms}, {"endMs", s.end_ms}, {"speakers", speakers}});
  }
  return j.dump(2) + "\n";
}

bool write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  // The size counts what follows this field: 36 header bytes plus the data, so one second of audio
  // gives 64036.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(out);
}

}  // namespace kiv::echo_fixture
