// Engine loop benchmark: a two-sided session played from recordings (or synthetic speech bursts)
// at full speed in simulated time, with a recogniser that answers at once, so what is measured is
// the engine thread itself: its CPU time per second of audio, and how long after the end of speech
// each final line is sent (in session time).
//
// Usage: bench_engine [--seconds N] [THEM.wav YOU.wav]
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "notetaker/journal.h"
#include "notetaker/model.h"
#include "notetaker/pipeline.h"
#include "notetaker/wav.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/sim_clock.h"

using namespace kiv::notetaker;
using namespace std::chrono_literals;

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// 3 s bursts of a voiced tone, 2 s apart, starting at `offset` seconds.
std::vector<float> bursts(double seconds, double offset) {
  std::vector<float> v(static_cast<size_t>(seconds * 16000), 0.0f);
  for (size_t i = 0; i < v.size(); ++i) {
    double t = i / 16000.0 - offset;
    if (t < 0) continue;
    if (std::fmod(t, 5.0) < 3.0) v[i] = 0.3f * std::sin(2 * M_PI * 220 * t) * (0.6f + 0.4f * std::sin(2 * M_PI * 4 * t));
  }
  return v;
}

// Session times (ms) where speech ends: the last loud chunk before a silent second.
std::vector<long> speech_ends(const std::vector<float>& s) {
  std::vector<long> ends;
  bool loud = false;
  size_t quiet = 0;
  for (size_t off = 0; off + 1600 <= s.size(); off += 1600) {
    float peak = 0;
    for (size_t i = off; i < off + 1600; ++i) peak = std::max(peak, std::fabs(s[i]));
    if (peak > 0.02f) {
      loud = true;
      quiet = 0;
    } else if (loud && ++quiet == 10) {
      ends.push_back(static_cast<long>((off + 1600) / 16) - 1000);
      loud = false;
    }
  }
  return ends;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else files.push_back(a);
  }
  std::vector<float> audio[2];
  if (files.size() == 2) {
    for (int s = 0; s < 2; ++s) {
      auto wav = read_wav(files[s]);
      if (!wav) {
        std::fprintf(stderr, "bench_engine: %s\n", wav.error.c_str());
        return 2;
      }
      audio[s] = wav.audio->to_16k_mono();
      audio[s].resize(static_cast<size_t>(seconds * 16000), 0.0f);
    }
  } else {
    audio[0] = bursts(seconds, 0.5);
    audio[1] = bursts(seconds, 3.0);
  }

  kiv::test::TempDir tmp;
  auto clock = std::make_shared<kiv::test::SimClock>(std::chrono::steady_clock::now());
  auto hooks = kiv::test::scripted_hooks(kiv::test::say(" words"));
  hooks->clock = clock;
  std::shared_ptr<std::atomic<std::int64_t>> pending;
  hooks->on_recognition_started = [&](const RecognitionShared& s) { pending = s.pending; };
  double cpu_start = -1, cpu_end = 0;
  clock->before_advance = [&](std::chrono::milliseconds) {
    if (cpu_start < 0) cpu_start = thread_cpu_seconds();
    cpu_end = thread_cpu_seconds();
    // Recognition is not what is measured: let it finish before time moves on.
    while (pending && pending->load() > 0) std::this_thread::yield();
  };

  EventHub events;
  std::mutex mu;
  std::vector<std::pair<long, Json>> lines;
  events.set_sink([&](const Json& e) {
    if (e["type"] != "line" || e["final"] != true) return;
    std::lock_guard lock(mu);
    lines.emplace_back(clock->elapsed().count(), e);
  });
  ModelStore models({kiv::test::make_ready_model(tmp.path(), "base.en-q8_0", "m.bin")},
                    [&] { return tmp.path() / "models"; }, events, [] { return true; });
  Journal journal([&] { return tmp.path() / "Notetaker"; });
  kiv::test::FakePlatform platform;

  for (int s = 0; s < 2; ++s)
    for (size_t off = 0; off < audio[s].size(); off += 1600) {
      size_t n = std::min<size_t>(1600, audio[s].size() - off);
      clock->at(std::chrono::milliseconds((off + n) / 16),
                SamplesMsg{s == 0 ? Side::Them : Side::You, 0, {audio[s].begin() + off, audio[s].begin() + off + n}});
    }
  OneShot<std::vector<TranscriptLine>> stopped;
  clock->at(std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 2000), StopMsg{stopped.sender()});

  EngineContext ctx;
  ctx.inbox = std::make_shared<Inbox>();
  ctx.cells = std::make_shared<SessionCells>();
  ctx.events = &events;
  ctx.models = &models;
  ctx.model = &models.resolve(Json());
  ctx.journal = &journal;
  ctx.platform = &platform;
  ctx.hooks = hooks;
  auto wall0 = std::chrono::steady_clock::now();
  std::thread engine(run_engine, ctx);
  auto result = stopped.wait_for(600s);
  engine.join();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  double cpu = cpu_end - cpu_start;
  std::printf("session: %.0f s of audio per side, two sides, %zu final lines, %.2f s wall\n", seconds,
              result ? result->size() : 0, wall);
  std::printf("engine loop CPU: %.4f s in all, %.3f ms per second of audio (%.3f%% of one core)\n", cpu,
              cpu * 1000 / seconds, cpu * 100 / seconds);
  // Latency: each side's speech ends against the first final line of that side after it.
  std::vector<long> lat;
  for (int s = 0; s < 2; ++s) {
    for (long end : speech_ends(audio[s])) {
      for (auto& [t, e] : lines)
        if (e["side"] == (s == 0 ? "them" : "you") && t >= end) {
          lat.push_back(t - end);
          break;
        }
    }
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty())
    std::printf("end of speech to final line (session time): median %ld ms, max %ld ms over %zu phrases\n",
                lat[lat.size() / 2], lat.back(), lat.size());
  return 0;
}
