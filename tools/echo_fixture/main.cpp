// kiv-echo-fixture --far FAR.wav --near NEAR.wav [--delay-ms N] [--drift-ppm N] [--echo-db N] --out DIR
// Builds an open-speaker recording from two clean recordings and writes DIR/them.wav (what the PC
// plays), DIR/you.wav (the microphone), DIR/near.wav (the near end alone), DIR/echo.wav (the echo
// alone) and DIR/truth.json (the room and where each person speaks). Feed them to
// kiv-notetaker --capture file:DIR/them.wav,DIR/you.wav.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "notetaker/wav.h"
#include "tools/echo_fixture/room.h"

namespace {

constexpr const char* kUsage =
    "usage: kiv-echo-fixture --far FAR.wav --near NEAR.wav [--delay-ms N] [--drift-ppm N] [--echo-db N] "
    "--out DIR\n";

int usage(const std::string& what) {
  std::fprintf(stderr, "kiv-echo-fixture: %s\n%s", what.c_str(), kUsage);
  return 2;
}

bool number(const std::string& text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kiv;
  std::string far_path, near_path, out_dir;
  echo_fixture::Room room;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--far") far_path = v;
    else if (a == "--near") near_path = v;
    else if (a == "--out") out_dir = v;
    else if (a == "--delay-ms") { if (!number(v, 0, 1000, &room.delay_ms)) return usage("--delay-ms: 0 to 1000"); }
    else if (a == "--drift-ppm") { if (!number(v, -1000, 1000, &room.drift_ppm)) return usage("--drift-ppm: -1000 to 1000"); }
    else if (a == "--echo-db") { if (!number(v, -60, 12, &room.echo_db)) return usage("--echo-db: -60 to 12"); }
    else return usage("unknown option \"" + a + "\"");
  }
  if (far_path.empty() || near_path.empty() || out_dir.empty()) return usage("--far, --near and --out are required");
  auto far = notetaker::read_wav(far_path);
  if (!far) return usage(far.error);
  auto near = notetaker::read_wav(near_path);
  if (!near) return usage(near.error);
  const auto f = echo_fixture::make_open_speaker(far.audio->to_16k_mono(), near.audio->to_16k_mono(), room);
  const std::filesystem::path dir(out_dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  bool ok = echo_fixture::write_wav(dir / "them.wav", f.them) && echo_fixture::write_wav(dir / "you.wav", f.you) &&
            echo_fixture::write_wav(dir / "near.wav", f.near) && echo_fixture::write_wav(dir / "echo.wav", f.echo);
  std::ofstream truth(dir / "truth.json");
  truth << echo_fixture::truth_json(f);
  ok = ok && static_cast<bool>(truth);
  if (!ok) {
    std::fprintf(stderr, "kiv-echo-fixture: can't write to %s\n", out_dir.c_str());
    return 1;
  }
  return 0;
}
