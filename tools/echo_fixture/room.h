// Open-speaker recordings made from two clean ones: what the microphone of a PC without a headset
// hears when the client's voice plays from its speakers while the agent talks. The far end (the
// client, what the PC plays) goes through a simple room (a delay, an echo path that decays, a slowly
// changing level, a clock drifting against the microphone's) and is added to the near end (the agent).
// The layout has stretches of far end only, near end only and both, and the ground truth says where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::echo_fixture {

inline constexpr unsigned kRate = 16000;

struct Room {
  double delay_ms = 120.0;     // speaker to microphone, including the devices' buffers
  double drift_ppm = 0.0;      // the far end's clock against the microphone's (+: the far end runs fast)
  double echo_db = -3.0;       // level of the direct echo against the far end as the PC plays it
  double tail_ms = 120.0;      // length of the reflections after the direct path
  double decay_ms = 25.0;      // their time constant
  double level_change_db = -3.0;  // the echo's level drifts by this much over the recording
  double noise_db = -75.0;     // the microphone's own noise (RMS, dBFS)
  std::uint32_t seed = 7;
};

// One stretch of the layout.
struct Stretch {
  std::string kind;  // "far", "near", "both"
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

struct Fixture {
  std::vector<float> them;  // the far end as the PC plays it (what loopback capture hears)
  std::vector<float> you;   // the microphone: near end + echo + noise
  std::vector<float> near;  // the near end alone, as the microphone would hear it with a headset
  std::vector<float> echo;  // the echo alone at the microphone
  std::vector<Stretch> stretches;
  Room room;
};

// Lays the clips out as: far only, near only, both at once, far only again, with gaps between, and
// passes the far end through `room`. Clips are 16 kHz mono; each is scaled to a speaking level.
Fixture make_open_speaker(const std::vector<float>& far_clip, const std::vector<float>& near_clip,
                          const Room& room);

// The far end through the room alone (delay, drift, reflections, level change), as long as `far`.
std::vector<float> room_echo(const std::vector<float>& far, const Room& room);

// Ground truth as JSON text: the room and the stretches.
std::string truth_json(const Fixture& f);

// 16 kHz mono 32-bit float WAV.
bool write_wav(const std::filesystem::path& path, const std::vector<float>& samples);

}  // namespace kiv::echo_fixture
