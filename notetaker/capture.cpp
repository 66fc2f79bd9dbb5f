#include "notetaker/capture.h"

#include <algorithm>

#include "notetaker/platform/system.h"

namespace kiv::notetaker {

void CaptureLink::post_samples(std::vector<float> samples) {
  if (samples.empty()) return;
  inbox_->send(SamplesMsg{side_, generation_, std::move(samples)});
}

void CaptureLink::post_lost(std::string error) { inbox_->send(LostMsg{side_, generation_, std::move(error)}); }

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
  if (this != &other) {
    // The old thread must end first, because assigning over a joinable std::thread terminates the
    // program.
    stop_and_wait();
    kind_ = std::move(other.kind_);
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

// May be called again: once joined, or moved from, the handle has no thread left to wait for.
void CaptureHandle::stop_and_wait() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

void CaptureHandle::drop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.detach();
}

std::string capture_thread_name(Side side) { return "kiv-capture-" + std::string(side_name(side)); }

void name_this_thread(const std::string& name) { os::set_thread_name(name); }

CaptureStart start_capture(std::unique_ptr<CaptureSource> source, Side side, std::uint64_t generation,
                           std::shared_ptr<Inbox> inbox, std::chrono::milliseconds answer_within) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  OneShot<OpenResult> started;
  auto report = started.sender();

  // The thread owns the source and holds its own references to the inbox and flag, since after a
  // time-out it can outlive this call.
  std::thread thread([source = std::move(source), side, generation, inbox = std::move(inbox), stop,
                      report = std::move(report)]() mutable {
    name_this_thread(capture_thread_name(side));
    OpenResult opened = source->open(side, *stop);
    const bool ok = opened.ok;
    report.send(std::move(opened));
    // A starter that gave up waiting has set the flag: a late open must not start delivering.
    if (!ok || stop->load()) return;
    CaptureLink link(side, generation, std::move(inbox), stop);
    std::string error = source->run(link);
    // An error after the stop flag was set is nobody's business: the engine has moved on.
    if (!error.empty() && !stop->load()) link.post_lost(std::move(error));
  });

  auto answer = started.wait_for(answer_within);
  if (!answer) {
    stop->store(true);
    // The thread may still be stuck in open, and joining it would make the caller wait past the
    // time limit.
    thread.detach();
    return CaptureStart{std::nullopt, capture::kNoAnswer};
  }
  if (!answer->ok) {
    stop->store(true);
    // This join is short, as the thread returns right after reporting a failed open.
    thread.join();
    return CaptureStart{std::nullopt, std::move(answer->text)};
  }
  return CaptureStart{CaptureHandle(std::move(answer->text), std::move(stop), std::move(thread)), {}};
}

std::unique_ptr<CaptureSource> make_capture_source(const std::string& spec, Side side, std::string* error) {
  if (spec == capture::device_name()) return make_device_source();
  if (spec == "silence") return make_silence_source();
  if (spec.rfind("file:", 0) == 0) {
    const auto comma = spec.find(',', 5);
    if (comma != std::string::npos && comma > 5 && comma + 1 < spec.size()) {
      return make_file_source(side == Side::Them ? spec.substr(5, comma - 5) : spec.substr(comma + 1));
    }
  }
  if (error) *error = "unknown capture \"" + spec + "\" ("  + capture::device_name() + ", silence or file:THEM.wav,YOU.wav)";
  return nullptr;
}

CaptureStart start_capture(const std::string& spec, Side side, std::uint64_t generation,
                           std::shared_ptr<Inbox> inbox, std::chrono::milliseconds answer_within) {
  std::string error;
  auto source = make_capture_source(spec, side, &error);
  if (!source) return CaptureStart{std::nullopt, error};
  return start_capture(std::move(source), side, generation, std::move(inbox), answer_within);
}

CaptureStarter make_capture_starter(std::string spec, std::shared_ptr<Inbox> inbox,
                                    std::chrono::milliseconds answer_within) {
  return [spec = std::move(spec), inbox = std::move(inbox), answer_within](Side side, std::uint64_t generation) {
    // The inbox is copied, not moved, so the starter can be called for both sides and for every
    // restart.
    return start_capture(spec, side, generation, inbox, answer_within);
  };
}

bool RecoveryPolicy::restart_due(CaptureTime now, bool has_capture, CaptureTime last_audio) const {
  if (now < next_attempt_) return false;
  if (!has_capture) return true;
  // Only a microphone can stall quietly; the PC's sound may legitimately stop delivering.
  return side_ == Side::You && now - last_audio > kStall;
}

void RecoveryPolicy::on_success(CaptureTime now) {
  retry_delay_ = kFirstDelay;
  // Gives the new capture 3 s to deliver before a stall can count against it.
  next_attempt_ = now + kSettle;
}

void RecoveryPolicy::on_failure(CaptureTime now) {
  // The current delay is used before it doubles; after 16 s the doubled 32 s is capped at 30 s.
  // Only a success sets it back to 2 s.
  next_attempt_ = now + retry_delay_;
  retry_delay_ = std::min(retry_delay_ * 2, kMaxDelay);
}

// A failure here leaves the policy untouched, so the next attempt is already due and the first
// tick tries again.
std::optional<std::string> SideCapture::start() {
  CaptureStart started = starter_(side_, generation_);
  if (!started) return started.error;
  handle_ = std::move(started.handle);
  return std::nullopt;
}

std::optional<HealthNotice> SideCapture::on_lost(std::uint64_t generation, const std::string& error,
                                                 CaptureTime now) {
  if (generation != generation_) return std::nullopt;
  stop_and_wait();
  // Makes the restart due at once, even within the 3 s settling time of a recent success.
  policy_.on_lost(now);
  return notice::capture_lost(side_, error);
}

std::optional<SideCapture::Restart> SideCapture::on_tick(CaptureTime now, CaptureTime last_audio) {
  if (!policy_.restart_due(now, has_capture(), last_audio)) return std::nullopt;
  stop_and_wait();
  // Raised before the start, and even if that fails, so samples of generation 2 still waiting in
  // the inbox are not accepted once 3 is under way.
  generation_ += 1;
  CaptureStart started = starter_(side_, generation_);
  Restart out;
  if (started) {
    handle_ = std::move(started.handle);
    policy_.on_success(now);
    out.ok = true;
    out.source_kind = handle_->source_kind();
    out.notice = notice::capture_restarted(side_);
  } else {
    policy_.on_failure(now);
    out.notice = notice::capture_retrying(side_, started.error);
  }
  return out;
}

void SideCapture::stop_and_wait() {
  if (handle_) handle_->stop_and_wait();
  // Clearing the handle makes has_capture false, which is what lets the policy restart this side
  // without waiting for a stall.
  handle_.reset();
}

}  // namespace kiv::notetaker
