// The microphone side's echo canceller on open-speaker fixtures made from two spoken clips:
// its cost per second of 16 kHz audio (as a share of one core), and per library, delay and drift
// its ERLE after the first 2 s, the segments it lets start in far-only stretches and the near
// end's segments it keeps (start within 100 ms). The first rows show the microphone untouched.
//   bench_echo [--library webrtc|speex|both]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "notetaker/echo.h"
#include "tools/echo_fixture/measure.h"

using namespace kiv;

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = "both";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--library") == 0) which = argv[++i];
  auto clips = echo_fixture::standard_clips();
  if (!clips) {
    std::fprintf(stderr, "bench_echo: espeak-ng is needed to speak the clips\n");
    return 1;
  }
  if (!notetaker::echo_cancellation_built()) {
    std::fprintf(stderr, "bench_echo: this build has no echo canceller\n");
    return 1;
  }
  std::printf("%-8s %6s %6s %8s %10s %8s %10s %8s\n", "library", "delay", "drift", "ERLE dB", "far starts",
              "recall", "worst ms", "cpu %");
  for (const char* lib : {"none", "webrtc", "speex"}) {
    if (which != "both" && which != lib && std::strcmp(lib, "none") != 0) continue;
    for (double delay : {20.0, 120.0, 250.0}) {
      for (double drift : {0.0, 100.0}) {
        echo_fixture::Room room;
        room.delay_ms = delay;
        room.drift_ppm = drift;
        const auto f = echo_fixture::make_open_speaker(clips->far, clips->near, room);
        std::unique_ptr<notetaker::EchoCanceller> c;
        if (std::strcmp(lib, "webrtc") == 0) c = notetaker::make_echo_canceller(notetaker::EchoLibrary::WebRtc);
        if (std::strcmp(lib, "speex") == 0) c = notetaker::make_echo_canceller(notetaker::EchoLibrary::Speex);
        const double t0 = cpu_seconds();
        const auto out = echo_fixture::run_canceller(c.get(), f);
        const double cpu = cpu_seconds() - t0;
        const auto s = echo_fixture::score(f, out, c == nullptr);
        const double audio_s = static_cast<double>(f.you.size()) / echo_fixture::kRate;
        std::printf("%-8s %6.0f %6.0f %8.1f %10d %5d/%-2d %10.0f %8.2f\n", lib, delay, drift, s.erle_db,
                    s.far_only_starts, s.found, s.reference_segments, s.worst_start_error_ms,
                    c ? 100.0 * cpu / audio_s : 0.0);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
