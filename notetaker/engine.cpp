// Minimal session body until the full transcription engine lands: it reports the session's states,
// answers Flush and Stop (with no lines) and ignores audio.
#include "notetaker/engine.h"

#include <chrono>

namespace kiv::notetaker {

void run_engine(EngineContext ctx) {
  ctx.events->emit(Json{{"type", "state"}, {"state", "starting"}});
  ctx.cells->listening = true;
  ctx.events->emit(Json{{"type", "state"}, {"state", "listening"}, {"source", ctx.cells->get_source()}});
  bool paused = false;
  while (true) {
    auto msg = ctx.inbox->receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(125));
    if (!msg) {
      if (ctx.inbox->closed()) break;
      continue;
    }
    if (auto* p = std::get_if<PauseMsg>(&*msg)) {
      if (p->pause != paused) {
        paused = p->pause;
        ctx.events->emit(Json{{"type", "state"},
                              {"state", paused ? "paused" : "listening"},
                              {"source", ctx.cells->get_source()}});
      }
    } else if (auto* f = std::get_if<FlushMsg>(&*msg)) {
      f->reply.send(true);
    } else if (auto* s = std::get_if<StopMsg>(&*msg)) {
      ctx.cells->listening = false;
      ctx.events->emit(Json{{"type", "state"}, {"state", "stopped"}});
      s->reply.send({});
      return;
    }
  }
  ctx.cells->listening = false;
  ctx.events->emit(Json{{"type", "state"}, {"state", "stopped"}});
}

}  // namespace kiv::notetaker
