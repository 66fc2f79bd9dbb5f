// WASAPI capture. The logic runs against a scripted device (source choice and its error texts, the
// format conversion, silent packets, the default-device check); the real device runs under Wine,
// whose WASAPI is backed by the tests' private PulseAudio server: the microphone delivers what is
// played into it, and loopback, which Wine does not offer, is reported as a side that cannot start.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <thread>

#include "notetaker/capture.h"
#include "notetaker/lib.h"
#include "notetaker/platform/windows/wasapi_capture.h"
#include "notetaker/platform/windows/wasapi_device.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/test_util.h"

namespace kiv::notetaker {
namespace {
using namespace std::chrono_literals;
using wasapi::Direction;

// Lays the floats out as raw 32-bit samples in memory order, four bytes each, which is the form a
// stream hands its audio over in.
std::vector<std::uint8_t> bytes_of(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Packets a scripted stream hands out, one per read; an empty vector stands for a silent packet
// of `silent_frames` frames.
struct ScriptedStream : wasapi::Stream {
  unsigned rate, chans;
  // Interleaved samples: with two channels, a packet of 14 floats is 7 frames.
  std::deque<std::vector<float>> packets;
  std::size_t silent_frames = 0;
  std::string fail_with;  // returned once the packets are used up
  ScriptedStream(unsigned r, unsigned c) : rate(r), chans(c) {}
  unsigned sample_rate() const override { return rate; }
  unsigned channels() const override { return chans; }
  // Ignores the requested time and sleeps 2 ms, so a capture that loops on wait and read runs
  // quickly without spinning, even once the packets are used up.
  void wait(std::chrono::milliseconds) override { std::this_thread::sleep_for(2ms); }
  // Appends one packet to the caller's bytes and returns an empty string for success. Once the
  // packets are gone it returns `fail_with`; left empty, that means a working stream with nothing
  // new, so the capture stays open until something else ends it.
  std::string read(std::vector<std::uint8_t>& bytes) override {
    if (packets.empty()) return fail_with;
    auto p = std::move(packets.front());
    packets.pop_front();
    // Silence has to keep its length: 2 silent frames in mono append 2 * 1 * 4 = 8 zero bytes,
    // which the capture sees as two samples of 0.0.
    if (p.empty())
      bytes.insert(bytes.end(), silent_frames * chans * 4, 0);
    else
      for (auto b : bytes_of(p)) bytes.push_back(b);
    return {};
  }
};

// Shared by the test and the device: the test sets the answers before the start and keeps its
// pointer, so it can still read `calls` after the device has been moved into the capture source.
struct Script {
  std::string thread_error;
  // Off by default, so a capture of Side::Them falls back to device loopback unless the test turns
  // this on.
  bool process_ok = false;
  std::vector<std::string> render_ids{"{render-1}"};  // successive answers; the last one repeats
  std::vector<std::string> capture_ids{"{capture-1}"};
  std::string no_endpoint_error;
  std::string open_error;
  unsigned rate = 16000, channels = 1;
  std::vector<std::vector<float>> packets;
  std::size_t silent_frames = 0;
  std::string read_error;
  // What the capture asked for.
  std::vector<std::string> calls;
};

// Answers each request from the script and logs it first, so a request that fails still shows up
// in `calls` at its place in the order.
class ScriptedDevice : public wasapi::Device {
 public:
  explicit ScriptedDevice(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::string start_thread() override {
    s_->calls.push_back("thread");
    return s_->thread_error;
  }
  wasapi::OpenedStream open_process_loopback() override {
    s_->calls.push_back("process");
    if (!s_->process_ok) return {nullptr, "ActivateAudioInterfaceAsync failed: 0x80070002"};
    return {stream(), {}};
  }
  // On failure only `error` is filled and `id` stays as it was. On success the answers are used up
  // from the front, but the last one is never removed, so the list must hold at least one id and
  // later checks keep getting that one.
  bool default_endpoint(Direction d, std::string& id, std::string& error) override {
    s_->calls.push_back(d == Direction::Render ? "default-render" : "default-capture");
    if (!s_->no_endpoint_error.empty()) {
      error = s_->no_endpoint_error;
      return false;
    }
    auto& ids = d == Direction::Render ? s_->render_ids : s_->capture_ids;
    id = ids.front();
    if (ids.size() > 1) ids.erase(ids.begin());
    return true;
  }
  wasapi::OpenedStream open_endpoint(Direction d, const std::string& id) override {
    // The id is part of the log entry, so a test can tell that the endpoint being opened is the
    // one default_endpoint has just named.
    s_->calls.push_back("open " + id);
    if (!s_->open_error.empty()) return {nullptr, s_->open_error};
    return {stream(), {}};
  }

 private:
  // Copies the packets instead of moving them, so the script stays whole and each opened stream
  // plays from the first packet.
  std::unique_ptr<wasapi::Stream> stream() {
    auto st = std::make_unique<ScriptedStream>(s_->rate, s_->channels);
    st->packets.assign(s_->packets.begin(), s_->packets.end());
    st->silent_frames = s_->silent_frames;
    st->fail_with = s_->read_error;
    return st;
  }
  std::shared_ptr<Script> s_;
};

// Everything a capture posted until it was lost or `limit` passed.
struct Posted {
  std::vector<float> samples;
  // Stays empty when collecting ended by the time limit or because enough samples had come.
  std::optional<std::string> lost;
};
// The limit covers the whole collection, not each message. `enough` is a lower bound: a message is
// appended whole, so the result can hold more samples than asked for. Messages of other kinds are
// dropped.
Posted collect(Inbox& inbox, std::chrono::milliseconds limit, std::size_t enough = SIZE_MAX) {
  Posted out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!out.lost && out.samples.size() < enough) {
    auto m = inbox.receive_until(end);
    // Nothing arrived before the common deadline, so what has been gathered so far is the result.
    if (!m) break;
    if (auto* s = std::get_if<SamplesMsg>(&*m)) out.samples.insert(out.samples.end(), s->samples.begin(), s->samples.end());
    if (auto* l = std::get_if<LostMsg>(&*m)) out.lost = l->error;
  }
  return out;
}

// Builds a new scripted device around the shared script and starts a capture with generation 1.
// The result holds either a handle or an error text.
CaptureStart start(std::shared_ptr<Script> s, Side side, std::shared_ptr<Inbox> inbox) {
  return start_capture(wasapi::make_source(std::make_unique<ScriptedDevice>(s)), side, 1, inbox);
}

// Runs each start path and checks both its outcome and the exact order of device requests.
// Side::Them tries process loopback before the default output; Side::You goes straight to the
// default microphone. Only a refused microphone gets the "denied: " prefix, whether the refusal
// shows as code 0x80070005 or just as words; 0x88890004 passes through as it is.
TEST(WasapiLogic, SourceChoiceAndStartErrors) {
  struct Case {
    const char* name;
    Side side;
    std::function<void(Script&)> setup;
    // The expected source kind when the capture starts, or else the full error text.
    std::string kind_or_error;
    std::vector<std::string> calls;
  } cases[] = {
      {"process loopback first", Side::Them, [](Script& s) { s.process_ok = true; }, "process", {"thread", "process"}},
      {"device loopback when process loopback fails", Side::Them, [](Script&) {}, "loopback",
       {"thread", "process", "default-render", "open {render-1}"}},
      {"no output device", Side::Them, [](Script& s) { s.no_endpoint_error = "0x80070490: Element not found"; },
       "no output device: 0x80070490: Element not found", {"thread", "process", "default-render"}},
      {"loopback refused", Side::Them,
       [](Script& s) { s.open_error = "IAudioClient::GetService failed: 0x88890003"; },
       "IAudioClient::GetService failed: 0x88890003", {"thread", "process", "default-render", "open {render-1}"}},
      {"microphone", Side::You, [](Script&) {}, "mic", {"thread", "default-capture", "open {capture-1}"}},
      {"no microphone", Side::You, [](Script& s) { s.no_endpoint_error = "0x80070490: Element not found"; },
       "no microphone: 0x80070490: Element not found", {"thread", "default-capture"}},
      {"microphone access denied", Side::You,
       [](Script& s) { s.open_error = "IAudioClient::Initialize failed: 0x80070005: Access is denied"; },
       "denied: IAudioClient::Initialize failed: 0x80070005: Access is denied",
       {"thread", "default-capture", "open {capture-1}"}},
      {"denial named only in words", Side::You, [](Script& s) { s.open_error = "Access is denied"; },
       "denied: Access is denied", {"thread", "default-capture", "open {capture-1}"}},
      {"other microphone failure", Side::You, [](Script& s) { s.open_error = "IAudioClient::Start failed: 0x88890004"; },
       "IAudioClient::Start failed: 0x88890004", {"thread", "default-capture", "open {capture-1}"}},
      {"COM does not start", Side::You, [](Script& s) { s.thread_error = "CoInitializeEx failed: 0x80010106"; },
       "CoInitializeEx failed: 0x80010106", {"thread"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script for each case keeps changed answers and logged calls from reaching the next
    // one.
    auto s = std::make_shared<Script>();
    c.setup(*s);
    auto inbox = std::make_shared<Inbox>();
    CaptureStart started = start(s, c.side, inbox);
    if (started)
      EXPECT_EQ(started.handle->source_kind(), c.kind_or_error);
    else
      EXPECT_EQ(started.error, c.kind_or_error);
    // The capture is stopped before the calls are compared, because the device adds to that list
    // without a lock.
    if (started) started.handle->stop_and_wait();
    EXPECT_EQ(s->calls, c.calls);
  }
}

// Frame f holds 0.1f and 0.3f, so its channel mean is 0.2f. Going from 48 kHz to 16 kHz averages
// three frames into one sample: frames 3 to 5 give (0.6 + 0.8 + 1.0) / 3 = 0.8.
TEST(WasapiLogic, StereoAt48kIsMixedDownToOneSamplePerThreeFrames) {
  auto s = std::make_shared<Script>();
  s->rate = 48000;
  s->channels = 2;
  // Two packets whose frames do not divide by three: the converter's state carries over.
  std::vector<float> first, second;
  // Frames 0 to 6 make two whole groups and leave frame 6 over. Output 2 needs it together with
  // frames 7 and 8 of the second packet: (1.2 + 1.4 + 1.6) / 3 = 1.4.
  for (int f = 0; f < 7; ++f) first.insert(first.end(), {0.1f * f, 0.3f * f});
  for (int f = 7; f < 12; ++f) second.insert(second.end(), {0.1f * f, 0.3f * f});
  s->packets = {first, second};
  auto inbox = std::make_shared<Inbox>();
  CaptureStart started = start(s, Side::You, inbox);
  ASSERT_TRUE(started) << started.error;
  // Twelve frames give four samples, so collecting ends as soon as the fourth arrives; the two
  // seconds are only the upper limit.
  Posted got = collect(*inbox, 2s, 4);
  started.handle->stop_and_wait();
  // Output k is the mean of the six samples of frames 3k..3k+2: 0.2 * (3k + 1).
  ASSERT_EQ(got.samples.size(), 4u);
  // The last expected value is 0.2 * 10 = 2.0, so the conversion must not clip at 1.0 either. The
  // tolerance allows for float rounding.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.samples[k], 0.2f * (3 * k + 1), 1e-6f) << k;
}

TEST(WasapiLogic, SixteenKilohertzMonoPassesUnchangedAndSilentPacketsAreZeros) {
  auto s = std::make_shared<Script>();
  // Three samples, a silent packet of two frames and one more sample make the six that are
  // collected below.
  s->packets = {{0.5f, -0.25f, 0.125f}, {}, {1.0f}};
  s->silent_frames = 2;
  auto inbox = std::make_shared<Inbox>();
  CaptureStart started = start(s, Side::You, inbox);
  ASSERT_TRUE(started);
  Posted got = collect(*inbox, 2s, 6);
  started.handle->stop_and_wait();
  // Exact equality is intended: these values have exact float forms, and 16 kHz mono needs neither
  // mixing nor rate conversion.
  EXPECT_EQ(got.samples, (std::vector<float>{0.5f, -0.25f, 0.125f, 0.0f, 0.0f, 1.0f}));
}

// The stream has no packets and no read error, so its reads keep succeeding with no data; the
// changed endpoint id is the only scripted reason for the capture to end.
TEST(WasapiLogic, AChangedDefaultOutputEndsTheLoopbackCapture) {
  auto s = std::make_shared<Script>();
  // The first answer opens the capture; a later check finds another default.
  s->render_ids = {"{speakers}", "{speakers}", "{headset}"};
  auto inbox = std::make_shared<Inbox>();
  CaptureStart started = start(s, Side::Them, inbox);
  ASSERT_TRUE(started);
  EXPECT_EQ(started.handle->source_kind(), "loopback");
  // Returns as soon as the loss is posted; the limit leaves room for the capture to get round to
  // its later checks.
  Posted got = collect(*inbox, 6s);
  EXPECT_EQ(got.lost, std::optional<std::string>(capture::kDefaultChanged));
}

// The one packet is read before the error, so its sample must still arrive ahead of the loss.
TEST(WasapiLogic, ProcessLoopbackNeedsNoDeviceCheckAndAFailingReadIsLost) {
  auto s = std::make_shared<Script>();
  s->process_ok = true;
  s->packets = {{0.25f}};
  s->read_error = "IAudioCaptureClient::GetBuffer failed: 0x88890004";
  auto inbox = std::make_shared<Inbox>();
  CaptureStart started = start(s, Side::Them, inbox);
  ASSERT_TRUE(started);
  Posted got = collect(*inbox, 3s);
  EXPECT_EQ(got.samples, std::vector<float>{0.25f});
  EXPECT_EQ(got.lost, std::optional<std::string>("IAudioCaptureClient::GetBuffer failed: 0x88890004"));
  // Process loopback is not tied to one output device, so neither the start nor the running
  // capture may ask for the default one.
  EXPECT_EQ(std::count(s->calls.begin(), s->calls.end(), "default-render"), 0);
}

// The real device, under Wine against the private PulseAudio server of tools/dev/test-env.sh.
bool have_sound_server() { return std::getenv("PULSE_SERVER") != nullptr; }

// Starts a Linux program (Wine runs it as it is); it is left to end by itself.
void run_host(const std::wstring& command_line) {
  // CreateProcessW may write to the command line buffer, so it needs a modifiable copy.
  std::wstring cmd = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Closing both handles does not end the program; it only gives up this process's hold on it. A
  // failed launch is not reported here and shows up later as a tone that never arrives.
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

TEST(WasapiDevice, MicrophoneDeliversWhatIsPlayedIntoIt) {
  if (!have_sound_server()) GTEST_SKIP() << "no PulseAudio server (run inside tools/dev/test-env.sh)";
  auto inbox = std::make_shared<Inbox>();
  // Generation 3 rather than the usual 1, so the check below proves that messages carry the number
  // given at the start.
  CaptureStart started = start_capture(make_wasapi_source(), Side::You, 3, inbox);
  ASSERT_TRUE(started) << started.error;
  EXPECT_EQ(started.handle->source_kind(), "mic");
  // A loud tone into the sink that feeds the virtual microphone, for longer than Wine's first
  // (sometimes empty) second.
  const std::wstring tone = L"/tmp/kiv-wasapi-tone.wav";
  {
    // 3 s of a 440 Hz tone at half scale, 16 kHz mono 16-bit.
    std::ofstream f(L"Z:\\tmp\\kiv-wasapi-tone.wav", std::ios::binary);
    // The sizes follow from 48000 samples of 2 bytes: 96000 bytes of data, 96036 for the RIFF size
    // (36 header bytes follow that field) and 16000 * 2 = 32000 bytes per second.
    const std::uint32_t n = 48000, data = n * 2, riff = 36 + data, fmt = 16, rate = 16000, bps = 32000;
    const std::uint16_t pcm = 1, ch = 1, align = 2, bits = 16;
    f.write("RIFF", 4).write(reinterpret_cast<const char*>(&riff), 4).write("WAVEfmt ", 8);
    f.write(reinterpret_cast<const char*>(&fmt), 4).write(reinterpret_cast<const char*>(&pcm), 2);
    f.write(reinterpret_cast<const char*>(&ch), 2).write(reinterpret_cast<const char*>(&rate), 4);
    f.write(reinterpret_cast<const char*>(&bps), 4).write(reinterpret_cast<const char*>(&align), 2);
    f.write(reinterpret_cast<const char*>(&bits), 2).write("data", 4).write(reinterpret_cast<const char*>(&data), 4);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * i / 16000.0));
      f.write(reinterpret_cast<const char*>(&v), 2);
    }
  }
  // The block above has closed the file, so the player finds it complete. Wine's drive Z: is the
  // Linux root, which makes both paths name the same file.
  run_host(L"/usr/bin/paplay --device=micfeed " + tone);
  float peak = 0.0f;
  std::size_t total = 0;
  const auto end = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < end && peak < 0.1f) {
    // Waits in short steps, so a quiet spell only leads back to the loop's own time check.
    auto m = inbox->receive_until(std::chrono::steady_clock::now() + 200ms);
    if (!m) continue;
    if (auto* s = std::get_if<SamplesMsg>(&*m)) {
      EXPECT_EQ(s->side, Side::You);
      EXPECT_EQ(s->generation, 3u);
      total += s->samples.size();
      for (float v : s->samples) peak = std::max(peak, std::fabs(v));
    }
    // A lost capture fails the test at once. The error text is fetched only when the assertion
    // fails, which matters because std::get throws on a message of another kind.
    ASSERT_FALSE(std::holds_alternative<LostMsg>(*m)) << std::get<LostMsg>(*m).error;
  }
  started.handle->stop_and_wait();
  EXPECT_GT(total, 0u);
  EXPECT_GT(peak, 0.1f) << "after " << total << " samples";
}

TEST(WasapiDevice, LoopbackRefusedByTheSystemIsASideThatCannotStart) {
  if (!have_sound_server()) GTEST_SKIP() << "no PulseAudio server (run inside tools/dev/test-env.sh)";
  auto inbox = std::make_shared<Inbox>();
  CaptureStart started = start_capture(make_wasapi_source(), Side::Them, 1, inbox);
  // Where loopback does start there is no refusal to test, so the test is skipped rather than
  // failed.
  if (started) GTEST_SKIP() << "this system offers loopback (" << started.handle->source_kind() << ")";
  // Wine accepts the loopback stream but has no capture client for an output endpoint.
  EXPECT_NE(started.error.find("88890003"), std::string::npos) << started.error;

  // A session on the real devices ends at once with the notice for the PC's sound.
  kiv::test::TempDir tmp;
  NoteTakerOptions o;
  o.home = tmp.path();
  o.platform = std::make_shared<kiv::test::FakePlatform>();
  o.capture = "wasapi";
  o.catalog = std::vector<ModelEntry>{kiv::test::make_ready_model(tmp.path(), "base.en-q8_0", "m.bin")};
  auto hooks = kiv::test::scripted_hooks();
  hooks->start_capture = nullptr;  // the real captures
  o.engine_hooks = hooks;
  NoteTakerEngine engine(std::move(o));
  // Guards `events`, since the sink may be called from an engine thread while the test is polling.
  std::mutex mu;
  std::vector<Json> events;
  engine.set_event_sink([&](const Json& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  });
  // Start itself is accepted; the side that cannot start is reported afterwards through the
  // events.
  ASSERT_EQ(engine.handle(Json{{"op", "start"}}), Json({{"ok", true}}));
  const auto end = std::chrono::steady_clock::now() + 15s;
  // Holds the lock for one look only, so the sink can add events while the test sleeps between
  // looks.
  auto stopped = [&] {
    std::lock_guard lock(mu);
    for (auto& e : events)
      if (e["type"] == "state" && e["state"] == "stopped") return true;
    return false;
  };
  while (!stopped() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mu);
  std::vector<Json> notices;
  for (auto& e : events)
    if (e["type"] == "error" || e["type"] == "warning") notices.push_back(e);
  // Exactly one notice: the refusal must be neither repeated nor joined by a second error or
  // warning.
  ASSERT_EQ(notices.size(), 1u) << Json(events).dump();
  EXPECT_EQ(notices[0]["type"], "error");
  EXPECT_EQ(notices[0]["code"], "system-audio-denied");
  // The message must quote the same error text that the direct start above returned.
  EXPECT_EQ(notices[0]["message"], "Kiv can't hear this PC's sound (" + started.error + ").");
  // The stopped state comes last, so the notice has been sent before it.
  EXPECT_EQ(events.back(), Json({{"type", "state"}, {"state", "stopped"}}));
}

}  // namespace
}  // namespace kiv::notetaker
