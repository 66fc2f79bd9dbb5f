// Echo cancellation for the microphone side: with open speakers the microphone hears the client's
// voice as the PC plays it, and without this the "you" side would transcribe the client's words a
// second time as the agent's. The PC's sound (side "them") is the far end, the microphone the near
// end. The two come from different devices: their samples arrive in chunks at their own moments and
// their clocks drift apart, so the canceller lines the streams up itself and keeps the far end's
// rate in step with the near end's before a library's canceller removes the echo frame by frame.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kiv::notetaker {

// A library's echo canceller for 10 ms frames of 16 kHz mono audio.
class EchoFrameFilter {
 public:
  static constexpr std::size_t kFrame = 160;
  virtual ~EchoFrameFilter() = default;
  // `far`: what the PC played in a 10 ms frame; `near`: what the microphone heard in the same
  // frame. Writes the near end with the echo removed to `out`.
  virtual void process(const float* far, const float* near, float* out) = 0;
  // Forgets what it learnt of the echo path (after the far end was moved against the near end).
  virtual void reset() = 0;
};

enum class EchoLibrary { WebRtc, Speex };

// The library this build cancels with by default (see bench/echo for the comparison).
inline constexpr EchoLibrary kDefaultEchoLibrary = EchoLibrary::WebRtc;

// Whether this build carries an echo canceller at all (the Windows build does not).
bool echo_cancellation_built();

// A library's frame filter, or null when the build does not carry it.
std::unique_ptr<EchoFrameFilter> make_echo_filter(EchoLibrary library);

// The whole canceller: aligns the two streams, corrects the drift, runs the filter.
class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;
  // The far end's samples as they arrive.
  virtual void push_far(std::span<const float> samples) = 0;
  // The near end's samples as they arrive; returns the near end with the echo removed. Near audio
  // waits (at most kMaxHeld samples) for the far end of the same moment, so the result may be
  // shorter or longer than the input; held() says how much is waiting.
  virtual std::vector<float> push_near(std::span<const float> samples) = 0;
  // Everything still held, processed with whatever far end there is.
  virtual std::vector<float> drain() = 0;
  virtual std::size_t held() const = 0;
  // After a gap in either stream (a restarted capture, a pause): line the streams up again.
  virtual void realign() = 0;
  // The far end's resampling ratio in use (near samples per far sample).
  virtual double far_ratio() const = 0;
  // Far samples waiting for their near end.
  virtual std::size_t far_backlog() const = 0;

  // Near audio never waits longer than this (120 ms) for its far end.
  static constexpr std::size_t kMaxHeld = 1920;
};

// A canceller around `filter` (null gives null), with `late` (optional) given the far end 130 ms
// later to reach longer delays.
std::unique_ptr<EchoCanceller> make_echo_canceller(std::unique_ptr<EchoFrameFilter> filter,
                                                   std::unique_ptr<EchoFrameFilter> late = nullptr);
// A canceller with `library`, or null when the build does not carry it.
std::unique_ptr<EchoCanceller> make_echo_canceller(EchoLibrary library);
// A canceller with the build's default library, or null when the build has none.
std::unique_ptr<EchoCanceller> make_echo_canceller();

}  // namespace kiv::notetaker
