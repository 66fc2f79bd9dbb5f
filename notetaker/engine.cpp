// The engine thread: one run is one note-taker session. It starts the pieces in order, then loops
// on its inbox and a 125 ms tick: metering, segmentation, recognition jobs and drafts, levels,
// capture recovery and the health rules.
#include "notetaker/engine.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "notetaker/capture.h"
#include "notetaker/echo.h"
#include "notetaker/journal.h"
#include "notetaker/model.h"
#include "notetaker/notices.h"
#include "notetaker/pipeline.h"
#include "notetaker/platform/crypto.h"
#include "notetaker/platform/platform.h"
#include "notetaker/platform/system.h"
#include "notetaker/segmenter.h"

namespace kiv::notetaker {
namespace {

using namespace std::chrono_literals;
using TimePoint = EngineClock::time_point;

constexpr auto kTick = 125ms;
// The tick closes speech left open on a side that has had no audio for this long.
constexpr auto kStaleSpeech = 1200ms;
constexpr auto kLevelsRecent = 500ms;
constexpr auto kFlushDrain = 5s;
constexpr auto kStopDrain = 10s;
constexpr std::size_t kDraftMinimum = 24000;  // 1.5 s
constexpr std::size_t kDraftStep = 32000;     // 2 s more than at the last draft
// A "chunk" event goes out once at least this many samples (1 s at 16 kHz) are buffered. The
// buffer is sent whole, so 15900 samples followed by a block of 320 give one event of 16220.
constexpr std::size_t kChunkSamples = 16000;
constexpr float kSilentDb = -120.0f;

class RealClock final : public EngineClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  std::optional<EngineMessage> receive_until(Inbox& inbox, time_point deadline) override {
    return inbox.receive_until(deadline);
  }
};

// Writes the low byte first whatever the machine's byte order. The unsigned copy keeps the sign
// out of the shift: -2 becomes 0xFFFE and goes out as FE FF.
std::string base64_pcm16(const std::vector<std::int16_t>& pcm) {
  std::string bytes;
  bytes.reserve(pcm.size() * 2);
  for (std::int16_t v : pcm) {
    auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return base64_encode(bytes);
}

// Cuts toward zero instead of rounding: 0.5 gives 16383.5 and so 16383. Full scale is symmetric,
// as -1.0 gives -32767.
std::int16_t to_pcm16(float s) {
  s = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::trunc(std::clamp(s, -32768.0f, 32767.0f)));
}

// What the engine keeps for one side; captures reach it only through messages in the inbox. The
// peaks cover one tick, while reserved_id and length_at_last_draft belong to the speech segment
// now open.
struct SideState {
  explicit SideState(Side s) : side(s), segmenter(s) {}
  Side side;
  std::vector<std::int16_t> chunk_buffer;
  std::uint64_t chunk_seq = 0;
  TimePoint last_audio{};
  std::unique_ptr<SideCapture> capture;
  float peak_level = kSilentDb;
  float peak_sample = 0.0f;
  Segmenter segmenter;
  // Taken when speech begins, so that a segment's drafts and its final carry the same id and the
  // journal can merge them into one line.
  std::optional<std::uint64_t> reserved_id;
  std::size_t length_at_last_draft = 0;
};

class Session {
 public:
  explicit Session(EngineContext ctx)
      : ctx_(std::move(ctx)),
        hooks_(ctx_.hooks ? *ctx_.hooks : EngineHooks{}),
        clock_(hooks_.clock ? hooks_.clock : std::make_shared<RealClock>()) {}

  void run() {
    if (!start()) return;
    TimePoint next_tick = clock_->now() + kTick;
    while (true) {
      auto msg = clock_->receive_until(*ctx_.inbox, next_tick);
      if (msg) {
        if (handle(*msg)) return;
      } else if (ctx_.inbox->closed()) {
        // Nobody is left to answer, but the captures still have to end and the last speech still
        // has to reach the journal.
        stop(std::nullopt);
        return;
      }
      // The time is checked after a message as well as after a timeout, so a steady stream of
      // audio cannot hold the tick back.
      TimePoint now = clock_->now();
      if (now >= next_tick) {
        tick(now);
        next_tick += kTick;
        // Missed ticks are dropped: after a 1 s block there is one tick now and the next 125 ms
        // later, not eight in a row.
        if (next_tick <= now) next_tick = now + kTick;
      }
    }
  }

 private:
  void emit(const Json& e) { ctx_.events->emit(e); }
  void emit_state(const char* state, bool with_source) {
    Json e{{"type", "state"}, {"state", state}};
    if (with_source) e["source"] = ctx_.cells->get_source();
    emit(e);
  }
  // Every error notice is followed by exactly one "stopped".
  void fail(const HealthNotice& notice) {
    emit(notice.to_json());
    emit(stopped_event());
    tear_down_recognition();
  }

  std::unique_ptr<Recognizer> load(const ModelEntry& row, unsigned threads, std::string* error) {
    auto path = ctx_.models->path_of(row);
    if (hooks_.load_recognizer) return hooks_.load_recognizer(path, threads, rec_.abort.get(), error);
    LoadedRecognizer loaded = load_recognizer(path, threads, rec_.abort.get());
    if (!loaded.recognizer) *error = loaded.error;
    return std::move(loaded.recognizer);
  }

  CaptureStarter starter() {
    if (hooks_.start_capture)
      return [start = hooks_.start_capture, inbox = ctx_.inbox](Side side, std::uint64_t gen) {
        return start(side, gen, inbox);
      };
    return make_capture_starter(ctx_.capture, ctx_.inbox);
  }

  // Answers a Stop already waiting in the inbox (with no lines); true when there was one.
  // "stopped" is sent once, before the answer, unless the caller has sent it already.
  bool answer_early_stop(bool stopped_sent = false) {
    bool stopped = false;
    // Empties the whole inbox. A second Stop gets its answer too, but no second "stopped" event.
    while (auto msg = ctx_.inbox->try_receive()) {
      if (auto* s = std::get_if<StopMsg>(&*msg)) {
        if (!stopped_sent) emit_state("stopped", false);
        stopped_sent = true;
        s->reply.send({});
        stopped = true;
      }
      // Pause and Flush before listening have nothing to act on; a dropped Flush answers its
      // waiter at once.
    }
    return stopped;
  }

  bool start() {
    emit_state("starting", false);
    if (auto denied = check_mic_consent(*ctx_.platform)) {
      fail(*denied);
      return false;
    }

    // The model on disk and proven; the routine reports "ready" or "failed" itself.
    const ModelEntry& model = *ctx_.model;
    ModelStore::DownloadOptions opts;
    opts.events = true;
    // The engine does not read its inbox during the download, so this shared flag is what can
    // break it off.
    opts.cancel = &ctx_.cells->stop;
    if (auto error = ctx_.models->download(model, opts)) {
      if (*error == "cancelled") {
        emit_state("stopped", false);
        answer_early_stop(true);
        return false;
      }
      fail(notice::model_failed(*error));
      return false;
    }

    const ModelEntry* fast_row = nullptr;
    if (model.name != kCatchUpModel) {
      if (const ModelEntry* tiny = ctx_.models->find(kCatchUpModel)) {
        if (ctx_.models->is_ready(*tiny)) {
          fast_row = tiny;
        } else {
          // Fetched in the background for later sessions; its failure is silent.
          ctx_.models->fetch_quietly(*tiny, "kiv-model-catch-up");
        }
      }
    }

    // A Stop sent during the download is still in the inbox; taking it here saves loading the
    // models.
    if (answer_early_stop()) return false;

    const unsigned threads = recognition_thread_count(ctx_.platform->processor_count());
    std::string error;
    auto main = load(model, threads, &error);
    if (!main) {
      fail(notice::not_on_device(error));
      return false;
    }
    std::unique_ptr<Recognizer> fast;
    if (fast_row) {
      // A catch-up model that will not load is no error: `fast` stays null and the session goes on
      // with the main model.
      std::string ignored;
      fast = load(*fast_row, threads, &ignored);
    }

    try {
      // The thread owns both models and has its own copy of rec_, because tear_down_recognition()
      // detaches it and it may outlive this Session. Events and journal are plain pointers, so
      // those objects have to outlive the thread.
      stt_ = std::thread([shared = rec_, main = std::move(main), fast = std::move(fast),
                          events = ctx_.events, journal = ctx_.journal]() mutable {
        os::set_thread_name("kiv-stt");
        run_recognition(std::move(shared), std::move(main), std::move(fast), events, journal);
      });
    } catch (const std::system_error& e) {
      fail(notice::not_on_device("can't start the speech model: " + e.code().message()));
      return false;
    }
    if (hooks_.on_recognition_started) hooks_.on_recognition_started(rec_);

    if (ctx_.echo_cancel) echo_ = make_echo_canceller();
    // Transcript times count from here, after the models are loaded, not from the start of the
    // session. last_audio begins at the same moment, so a side that has sent nothing yet does not
    // look long overdue.
    origin_ = clock_->now();
    auto start_capture = starter();
    for (auto& s : sides_) {
      s.last_audio = origin_;
      s.capture = std::make_unique<SideCapture>(s.side, start_capture, origin_);
    }
    if (auto err = sides_[0].capture->start()) {
      fail(notice::capture_start_failed(Side::Them, *err));
      return false;
    }
    if (auto err = sides_[1].capture->start()) {
      // The PC side is already running and posting into the inbox, so it is ended before the
      // session is reported as stopped.
      sides_[0].capture->stop_and_wait();
      fail(notice::capture_start_failed(Side::You, *err));
      return false;
    }
    // Set before the "listening" event, which reads the source back from the cell.
    ctx_.cells->set_source(sides_[0].capture->source_kind());
    ctx_.cells->listening = true;
    ctx_.platform->keep_awake(true);
    emit_state("listening", true);
    return true;
  }

  // Returns true when the session ended.
  bool handle(EngineMessage& msg) {
    if (auto* m = std::get_if<SamplesMsg>(&msg)) {
      on_samples(*m);
    } else if (auto* m = std::get_if<LostMsg>(&msg)) {
      SideState& s = side(m->side);
      if (auto n = s.capture->on_lost(m->generation, m->error, clock_->now())) {
        // Speech from before the loss is closed as its own line, so that audio from a restarted
        // capture is not joined to it across the gap.
        flush_side(s);
        emit(n->to_json());
      }
    } else if (auto* m = std::get_if<PauseMsg>(&msg)) {
      if (m->pause != paused_) {
        if (m->pause) {
          flush_side(sides_[0]);
          flush_side(sides_[1]);
        }
        emit_state(m->pause ? "paused" : "listening", true);
        paused_ = m->pause;
        // on_samples() gives the canceller nothing during a pause, so both its streams have a gap
        // here.
        if (echo_ && !paused_) echo_->realign();
      }
    } else if (auto* m = std::get_if<FlushMsg>(&msg)) {
      // Both sides are closed first, so that their last jobs are in the queue ahead of drain's
      // marker. The wait ends after 5 s at most and the reply goes out either way.
      flush_side(sides_[0]);
      flush_side(sides_[1]);
      drain(kFlushDrain);
      ctx_.journal->sync();
      m->reply.send(true);
    } else if (auto* m = std::get_if<StopMsg>(&msg)) {
      stop(std::move(m->reply));
      return true;
    }
    return false;
  }

  SideState& side(Side s) { return sides_[s == Side::Them ? 0 : 1]; }
  SideState& other(const SideState& s) { return sides_[s.side == Side::Them ? 1 : 0]; }

  void on_samples(SamplesMsg& m) {
    SideState& s = side(m.side);
    if (!s.capture->accepts(m.generation) || m.samples.empty()) return;
    const TimePoint now = clock_->now();
    // Time and peaks are kept up during a pause too: the tick goes by them for the levels and the
    // capture checks, and a paused side that still delivers must not look dead.
    s.last_audio = now;
    s.peak_level = std::max(s.peak_level, block_level_db(m.samples.data(), m.samples.size()));
    for (float v : m.samples) s.peak_sample = std::max(s.peak_sample, std::fabs(v));
    if (paused_) return;

    // With the canceller the microphone side goes on without the PC's sound in it, a little later:
    // near audio waits for the far end of the same moment, and its times are moved back by that wait.
    std::vector<float>* audio = &m.samples;
    std::vector<float> cleaned;
    std::int64_t held_ms = 0;
    if (echo_) {
      if (s.side == Side::Them) {
        echo_->push_far(m.samples);
      } else {
        cleaned = echo_->push_near(m.samples);
        // Read after push_near(), so it counts what is still waiting: 960 samples are 60 ms, and
        // the limit of 1920 is 120 ms.
        held_ms = static_cast<std::int64_t>(echo_->held() * 1000 / 16000);
        audio = &cleaned;
      }
    }
    if (audio->empty()) return;

    stream_chunk(s, *audio);
    // The chunk is taken to end at the moment it is handled. Handled 5000 ms after origin_ with 60
    // ms held, it ends at 4940 ms; segment() works back to the start from its length.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - origin_).count();
    segment(s, *audio, elapsed - held_ms);
  }

  // The raw audio stream of "chunk" events, when the session asked for it.
  void stream_chunk(SideState& s, std::span<const float> audio) {
    if (!ctx_.chunks) return;
    for (float v : audio) s.chunk_buffer.push_back(to_pcm16(v));
    if (s.chunk_buffer.size() >= kChunkSamples) {
      ++s.chunk_seq;
      emit(Json{{"type", "chunk"},
                {"side", side_name(s.side)},
                {"seq", s.chunk_seq},
                {"sampleRate", 16000},
                {"samples", s.chunk_buffer.size()},
                {"pcm16", base64_pcm16(s.chunk_buffer)}});
      s.chunk_buffer.clear();
    }
  }

  void segment(SideState& s, std::span<const float> audio, std::int64_t end_ms) {
    SideState& o = other(s);
    // The cross-talk rule keeps bleed of the PC's sound out of the microphone side; with the
    // canceller that bleed is gone, and the rule would only clip the agent talking over the client.
    const bool cross_talk = !(echo_ && s.side == Side::You);
    auto closed = s.segmenter.push_chunk(audio, chunk_start_ms(end_ms, audio.size()),
                                         cross_talk ? o.segmenter.audio_end_ms() : seg::kNoAudioYetMs,
                                         cross_talk ? o.segmenter.last_chunk_level_db() : seg::kLevelFloorDb);
    for (auto& seg : closed) submit_final(s, std::move(seg));
    // Comes after the closed segments are submitted: the first of those uses up the id reserved
    // earlier, and speech that is open now gets a new one.
    if (s.segmenter.in_speech() && !s.reserved_id) s.reserved_id = next_id_++;
  }

  void submit(RecognitionWork job) {
    // Counted before the send, since the recogniser's thread can take the job at once and the tick
    // must not read zero with a job on its way. A closed queue refuses the job, and the count is
    // taken back.
    rec_.pending->fetch_add(1);
    if (!rec_.queue->send(std::move(job))) rec_.pending->fetch_sub(1);
  }

  void submit_final(SideState& s, SpeechSegment seg) {
    std::uint64_t id;
    if (s.reserved_id) {
      id = *s.reserved_id;
      s.reserved_id.reset();
    } else {
      id = next_id_++;
    }
    s.length_at_last_draft = 0;
    submit(RecognitionWork{std::move(seg.samples), id, s.side, seg.start_ms, true});
  }

  void flush_side(SideState& s) {
    if (echo_ && s.side == Side::You) {
      // What the canceller still holds goes on as well.
      std::vector<float> rest = echo_->drain();
      if (!rest.empty()) {
        stream_chunk(s, rest);
        segment(s, rest, std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - origin_).count());
      }
    }
    if (auto seg = s.segmenter.flush()) {
      submit_final(s, std::move(*seg));
    } else {
      // The segmenter had nothing to hand over, so the reserved number is skipped; gaps in the ids
      // are normal.
      s.reserved_id.reset();
      s.length_at_last_draft = 0;
    }
  }

  // Waits until the recogniser has done every job queued so far, at most `limit`.
  void drain(std::chrono::milliseconds limit) {
    OneShot<bool> done;
    // The marker queues behind the jobs already sent, so its answer means they are done. A closed
    // queue refuses it, and then there is nothing to wait for.
    if (rec_.queue->send(DrainMarker{done.sender()})) done.wait_for(limit);
  }

  void tick(TimePoint now) {
    // Segments otherwise close as audio is pushed in, so a side whose audio stops in mid-speech
    // needs this.
    for (auto& s : sides_)
      if (s.segmenter.in_speech() && now - s.last_audio > kStaleSpeech) flush_side(s);

    // Drafts are made only when no job is pending, and at most one a tick, so they do not pile up
    // in front of the finals. If both sides are due, the longer open segment wins.
    if (rec_.pending->load() == 0) {
      SideState* pick = nullptr;
      for (auto& s : sides_) {
        std::size_t len = s.segmenter.open_length();
        // For a new segment the step counts from 0, so both conditions are first met at 32000
        // samples (2 s). A draft taken at 33000 makes the next one due at 65000.
        if (len >= kDraftMinimum && len >= s.length_at_last_draft + kDraftStep &&
            (!pick || len > pick->segmenter.open_length()))
          pick = &s;
      }
      if (pick) {
        pick->length_at_last_draft = pick->segmenter.open_length();
        if (pick->reserved_id)
          submit(RecognitionWork{pick->segmenter.open_samples(), *pick->reserved_id, pick->side,
                                 pick->segmenter.open_start_ms(), false});
      }
    }

    // The counter is signed; without the clamp, -1 would turn into an enormous unsigned backlog.
    auto pending = static_cast<std::size_t>(std::max<std::int64_t>(0, rec_.pending->load()));
    if (auto n = slow_.on_tick(pending)) emit(n->to_json());

    auto level = [&](const SideState& s) {
      return now - s.last_audio > kLevelsRecent ? kSilentDb : std::max(s.peak_level, kSilentDb);
    };
    emit(Json{{"type", "levels"}, {"them", level(sides_[0])}, {"you", level(sides_[1])}, {"paused", paused_}});

    for (auto& s : sides_) {
      if (auto r = s.capture->on_tick(now, s.last_audio)) {
        if (r->ok) {
          // Counts as just heard, so that the recovered capture is not judged by the silence
          // before it came back.
          s.last_audio = now;
          if (echo_) echo_->realign();
          if (s.side == Side::Them) ctx_.cells->set_source(r->source_kind);
        }
        emit(r->notice.to_json());
      }
    }

    SideState& you = sides_[1];
    if (auto n = silent_.on_tick(now - you.last_audio < kLevelsRecent, paused_, you.peak_sample))
      emit(n->to_json());

    // Cleared last, after the levels event and the microphone silence rule have read them.
    for (auto& s : sides_) {
      s.peak_level = kSilentDb;
      s.peak_sample = 0.0f;
    }
  }

  void stop(std::optional<OneShot<std::vector<TranscriptLine>>::Sender> reply) {
    // The order matters. The captures end first so that no more audio comes in, the flushes queue
    // the last finals, and drain() gives them time to reach the transcript before it is copied.
    // Recognition is torn down at the very end, because its abort flag would cut those jobs off.
    for (auto& s : sides_) s.capture->stop_and_wait();
    flush_side(sides_[0]);
    flush_side(sides_[1]);
    drain(kStopDrain);
    ctx_.journal->sync();
    ctx_.platform->keep_awake(false);
    ctx_.cells->listening = false;
    ctx_.cells->set_source("none");
    std::vector<TranscriptLine> lines = rec_.transcript->copy();
    // A draft whose final did not come within the limit is handed over as it stands.
    for (auto& l : lines) l.final = true;
    emit_state("stopped", false);
    if (reply) reply->send(std::move(lines));
    tear_down_recognition();
  }

  // Jobs still queued are abandoned; the recogniser thread is not waited for.
  void tear_down_recognition() {
    // The recognisers were given this same flag when they were loaded, so it can reach a job
    // already in progress.
    rec_.abort->store(true);
    rec_.queue->close();
    // Destroying a std::thread that is still joinable would terminate the program.
    if (stt_.joinable()) stt_.detach();
  }

  // Members are initialised in the order declared here, and hooks_ is made from ctx_ and clock_
  // from hooks_, so these three must stay in this order.
  EngineContext ctx_;
  EngineHooks hooks_;
  std::shared_ptr<EngineClock> clock_;
  RecognitionShared rec_;
  std::thread stt_;
  // Index 0 is the PC's side and 1 the microphone's; side(), other() and the direct uses of sides_
  // rely on it.
  std::array<SideState, 2> sides_{SideState(Side::Them), SideState(Side::You)};
  std::unique_ptr<EchoCanceller> echo_;
  // Shared by both sides, so a number is not used twice within a session.
  std::uint64_t next_id_ = 0;
  TimePoint origin_{};
  bool paused_ = false;
  SpeechSlowRule slow_;
  MicSilenceRule silent_;
};

}  // namespace

void run_engine(EngineContext ctx) {
  Session session(std::move(ctx));
  session.run();
}

}  // namespace kiv::notetaker
