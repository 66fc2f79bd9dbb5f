// kiv-notetaker: the note-taker engine without the window. One JSON request per line on standard
// input; one JSON object per line on standard output: {"reply": R} per request, in order, and
// {"event": E} per event as it is emitted. At the end of input it flushes, as the shell does at exit.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "notetaker/capture.h"
#include "notetaker/lib.h"
#include "notetaker/platform/system.h"
#include "tools/notetaker_cli/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

using kiv::notetaker::Json;

constexpr const char* kUsage =
#ifdef _WIN32
    "usage: kiv-notetaker [--home DIR] [--capture wasapi|silence|file:THEM.wav,YOU.wav]\n"
#else
    "usage: kiv-notetaker [--home DIR] [--capture pulse|silence|file:THEM.wav,YOU.wav]\n"
#endif
    "                     [--catalog FILE] [--consent granted|denied|restricted]\n"
    "       kiv-notetaker segments --side them|you AUDIO.wav\n"
    "       kiv-notetaker transcribe --model FILE AUDIO.wav\n";

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "kiv-notetaker: %s\n%s", what.c_str(), kUsage);
  std::exit(2);
}

std::mutex out_mu;

// Whole lines only, flushed at once, so a driving program can read each reply before its next request.
void write_line(const Json& obj) {
  std::string text = kiv::notetaker::dump_compact(obj);
  std::lock_guard lock(out_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One request line of at most kMaxRequestBytes; a longer line is skipped to its end and reported
// through `too_long`, so a runaway writer cannot make the tool hold gigabytes.
constexpr std::size_t kMaxRequestBytes = 8u << 20;

// The unlocked read is POSIX only; Windows takes the plain one (request lines are short).
int read_char() {
#ifdef _WIN32
  return std::getc(stdin);
#else
  return getc_unlocked(stdin);
#endif
}

bool read_request_line(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  bool any = false;
  int c;
  while ((c = read_char()) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < kMaxRequestBytes) line.push_back(static_cast<char>(c));
    else too_long = true;
  }
  return any;
}

bool valid_capture(const std::string& c) {
  if (c == kiv::notetaker::capture::device_name() || c == "silence") return true;
  if (c.rfind("file:", 0) != 0) return false;
  auto comma = c.find(',', 5);
  return comma != std::string::npos && comma > 5 && comma + 1 < c.size();
}

// The arguments as UTF-8. Windows hands narrow arguments over in the ANSI code page, which cannot
// hold every path, so they are taken from the wide command line there.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> out;
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i)
      out.push_back(kiv::notetaker::os::path_to_utf8(std::filesystem::path(wide[i])));
    LocalFree(wide);
  }
  // Lines end in a bare line feed on every system.
  _setmode(_fileno(stdout), _O_BINARY);
  return out;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  if (!args.empty() && args[0] == "segments")
    return kiv::notetaker::cli::run_segments({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "transcribe")
    return kiv::notetaker::cli::run_transcribe({args.begin() + 1, args.end()});

  kiv::notetaker::NoteTakerOptions options;
  std::string consent;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) usage_error(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--home") {
      options.home = kiv::notetaker::os::path_from_utf8(value());
    } else if (a == "--capture") {
      options.capture = value();
      if (!valid_capture(options.capture)) usage_error("unknown capture \"" + options.capture + "\"");
    } else if (a == "--consent") {
      consent = value();
      if (consent != "granted" && consent != "denied" && consent != "restricted")
        usage_error("unknown consent \"" + consent + "\"");
    } else if (a == "--catalog") {
      const std::string& path = value();
      std::ifstream in(kiv::notetaker::os::path_from_utf8(path));
      if (!in) usage_error("can't read the catalogue " + path);
      std::stringstream ss;
      ss << in.rdbuf();
      Json rows = Json::parse(ss.str(), nullptr, false);
      try {
        if (rows.is_discarded()) throw std::runtime_error("it is not JSON");
        options.catalog = kiv::notetaker::catalog_from_json(rows);
      } catch (const std::exception& e) {
        usage_error("bad catalogue " + path + ": " + e.what());
      }
    } else {
      usage_error("unknown argument \"" + a + "\"");
    }
  }
  options.platform = kiv::notetaker::make_native_platform(consent);

  kiv::notetaker::NoteTakerEngine engine(std::move(options));
  engine.set_event_sink([](const Json& e) { write_line(Json{{"event", e}}); });

  std::string line;
  bool too_long = false;
  while (read_request_line(line, too_long)) {
    if (too_long) {
      write_line(Json{{"reply", Json{{"ok", false}, {"reason", "the request is too long"}}}});
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    bool too_deep = false;
    Json req = kiv::notetaker::parse_bounded(line, kiv::notetaker::kMaxJsonDepth, &too_deep);
    if (req.is_discarded()) {
      const char* why = too_deep ? "the request is nested too deeply" : "the request is not JSON";
      write_line(Json{{"reply", Json{{"ok", false}, {"reason", why}}}});
      continue;
    }
    write_line(Json{{"reply", engine.handle(req)}});
  }
  engine.handle(Json{{"op", "flush"}});
  std::fflush(stdout);
  // A session still running ends with the process, as it does when the desktop program exits; its
  // journal is already on disk.
  std::_Exit(0);
}
