// Speech recogniser benchmark: transcribes speech_6s with 2 threads on the f16, q8_0 and
// q5_1 test models (one warm-up, then the median of 5 runs on one state) and measures the
// peak RSS of a fresh process that loads the q8_0 model and transcribes once.
// Models come from the test build (build/speech-models); build target speech_test_models first.
//   speech_bench [--threads N] [--runs N]
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "config/speech_prompt.h"
#include "speech/speech.h"

namespace {

const char* const kPrompt = kiv::config::kSpeechPrompt;

std::string model_path(const std::string& kind) { return std::string(KIV_SPEECH_MODELS) + "/" + kind + ".bin"; }

// Adds up the user and kernel time of the whole process across its threads, so a run on two busy
// threads can cost more CPU seconds than wall seconds. Callers use the difference between two
// readings.
double cpu_seconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  // A FILETIME counts units of 100 ns split over two 32-bit halves; 10,000,000 units times 1e-7
  // gives 1 second.
  auto secs = [](const FILETIME& f) { return double((std::uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7; };
  return secs(kernel) + secs(user);
#else
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
#endif
}

// What one transcription needs. Members are destroyed in reverse order, so the state goes before
// this struct's reference to the context.
struct Setup {
  std::shared_ptr<const kiv::speech::Context> ctx;
  kiv::speech::StatePtr state;
  std::vector<float> samples;
  kiv::speech::FullParams params;
};

// Fills `s` for one model and returns false on failure. Audio and model errors are printed to
// stderr, never to stdout, because the child's stdout is parsed as a number; a state that could
// not be created is reported by the return value alone.
bool setup(const std::string& kind, int threads, Setup& s) {
  auto wav = kiv::speech::read_wav(std::string(KIV_SHARED_DIR) + "/speech-reference/audio/speech_6s.wav");
  if (!wav.ok) {
    std::fprintf(stderr, "audio: %s\n", wav.error.c_str());
    return false;
  }
  auto loaded = kiv::speech::load_model(model_path(kind), {threads, true});
  if (!loaded.context) {
    std::fprintf(stderr, "%s: %s\n", kind.c_str(), loaded.error.c_str());
    return false;
  }
  s.ctx = loaded.context;
  s.state = kiv::speech::create_state(s.ctx).state;
  s.samples = std::move(wav.samples);
  // The defaults depend on the sample count, read from `s.samples` because `wav.samples` has just
  // been moved from. The thread count and prompt are set afterwards, since this assignment
  // replaces the whole struct.
  s.params = kiv::speech::default_params_for(s.samples.size());
  s.params.threads = threads;
  s.params.initial_prompt = kPrompt;
  return s.state != nullptr;
}

// Body of the child process: one load, one transcription, then the peak memory in kB as the sole
// output on stdout, which the parent reads with atol. A failure returns 1 without printing a
// number there.
int rss_child(const std::string& kind, int threads) {
  Setup s;
  if (!setup(kind, threads, s)) return 1;
  auto r = kiv::speech::transcribe(*s.state, s.samples.data(), s.samples.size(), s.params);
  if (!r.ok) return 1;
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  std::printf("%ld\n", long(pmc.PeakWorkingSetSize / 1024));
#else
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux already reports ru_maxrss in kB, so unlike the Windows branch nothing is divided.
  std::printf("%ld\n", ru.ru_maxrss);
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 2, runs = 5;
  for (int i = 1; i < argc; ++i) {
    // Options take effect from left to right and --rss-child runs at once, so --threads must stand
    // before it to count. Both command lines built below keep that order.
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--rss-child") == 0 && i + 1 < argc) return rss_child(argv[++i], threads);
  }
  struct Row { const char* kind; double ref_median; };
  const Row rows[] = {{"f16", 0.818}, {"q8_0", 0.823}, {"q5_1", 0.975}};
  std::printf("speech_6s, %d threads, median of %d after one warm-up\n", threads, runs);
  std::printf("%-6s %10s %10s %12s %14s  runs\n", "model", "median s", "ref s", "cpu s/run", "tokens");
  for (const Row& row : rows) {
    // Declared inside the loop so that one model's state and context reference are released before
    // the next model is loaded.
    Setup s;
    if (!setup(row.kind, threads, s)) return 1;
    auto r = kiv::speech::transcribe(*s.state, s.samples.data(), s.samples.size(), s.params);  // warm-up
    std::vector<double> wall;
    // Read after the warm-up, so the CPU figure covers the timed runs alone. It is a mean over the
    // runs, while the wall time shown beside it is a median.
    const double c0 = cpu_seconds();
    std::size_t n_tokens = 0;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      r = kiv::speech::transcribe(*s.state, s.samples.data(), s.samples.size(), s.params);
      wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", row.kind, r.error.c_str());
        return 1;
      }
      // Counts the first segment's tokens only, and the last run's count is the one printed.
      n_tokens = r.segments.empty() ? 0 : r.segments[0].tokens.size();
    }
    const double cpu = (cpu_seconds() - c0) / runs;
    // Sorts a copy because the individual times are printed below in the order they ran. With 5
    // runs index 2 is the true median; with 4 runs index 2 is the upper of the two middle values.
    std::vector<double> sorted = wall;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-6s %10.3f %10.3f %12.3f %14zu ", row.kind, sorted[sorted.size() / 2], row.ref_median, cpu, n_tokens);
    for (double w : wall) std::printf(" %.3f", w);
    std::printf("\n");
  }
  // Peak RSS of a fresh process: load q8_0, one state, one transcription.
#ifdef _WIN32
  // The peak working set of a child started the same way, read from its output.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return 1;
  // The pipe was created with inheritable handles; the child needs only the write end, so the read
  // end is taken out of inheritance.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The quotes keep a path with spaces together as one argument.
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --threads " + std::to_wstring(threads) + L" --rss-child q8_0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable buffer; the first TRUE lets
  // the child inherit the pipe.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 1;
  // The parent's copy of the write end must be closed, or the read loop would never see the pipe
  // end after the child exits.
  CloseHandle(wr);
  std::string out;
  char buf[64];
  DWORD n = 0;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(rd);
  // Waiting comes after the pipe is drained, so the child cannot block on a full pipe while the
  // parent waits for it.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  const long kb = std::atol(out.c_str());
  std::printf("peak working set q8_0 (load + state + one transcription): %ld kB (reference RSS 227052 kB)\n", kb);
  return code == 0 ? 0 : 1;
#else
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's stdout becomes the pipe, so the number printed by rss_child reaches the parent.
    dup2(fds[1], 1);
    close(fds[0]);
    const std::string t = std::to_string(threads);
    execl("/proc/self/exe", argv[0], "--threads", t.c_str(), "--rss-child", "q8_0", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips flushing the stdio buffer copied from the parent,
    // which would otherwise send table text into the pipe; the code 127 makes the parent return 1.
    _exit(127);
  }
  // As on Windows, read reports the end of the data only once no write end is left open.
  close(fds[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const long kb = std::atol(out.c_str());
  // The target is 272462 kB after the cut to a whole number. It is printed for comparison and does
  // not affect the exit code.
  std::printf("peak RSS q8_0 (load + state + one transcription): %ld kB (reference 227052 kB, target <= %ld kB)\n",
              kb, long(227052 * 1.2));
  // A child killed by a signal counts as a failure too, not just one with a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
#endif
}
