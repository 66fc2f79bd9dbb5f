// Full transcription: mel, encoder, prompt, greedy decoding with the token suppression of
// these settings, and temperature fallback when a run looks repetitive or unlikely.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "speech/internal.h"

namespace kiv::speech {

// Turns one clip of 16 kHz samples into at most one segment of text. The audio is encoded once
// into the State; each temperature attempt then decodes the same prompt from position 0 and adds
// one token at a time. Each decode replaces the logits held in the State, so they are used or
// copied before the next call. An attempt that scores badly is dropped and repeated at a higher
// temperature; the last one is kept whatever its scores, unless the clip counts as silent.
FullParams default_params_for(std::size_t n_samples) {
  FullParams p;
  const float d = float(n_samples) / 16000.0f;
  // A 2 s clip (32000 samples) gets 16 + 16 = 32 tokens here and 100 + 64 = 164 encoder positions
  // below.
  p.max_tokens = int(std::trunc(d * 8.0f)) + 16;
  // In double: in float 2 s gives 100.00001 positions and one position too many.
  p.audio_ctx = std::min(int(std::trunc(std::ceil(double(d) / 30.0 * 1500.0))) + 64, 1500);
  return p;
}

namespace {

// Tokens never allowed in a transcript of these settings: every special token but
// end-of-text, timestamps, and (with suppress_nst) symbols that only mark non-speech.
std::vector<int> suppressed_tokens(const Context& c, const FullParams& p) {
  const Vocab& v = c.vocab;
  std::vector<int> out = {v.no_timestamps, v.translate, v.transcribe, v.prev, v.sot, v.nosp, v.solm};
  for (int i = v.sot + 1; i < v.translate; ++i) out.push_back(i);  // language tokens
  if (p.no_timestamps)
    for (int i = v.beg; i < v.n_vocab; ++i) out.push_back(i);
  if (p.suppress_nst) {
    static const char* const kSymbols[] = {
        "\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_", "`", "{", "|",
        "}", "~", "\u300c", "\u300d", "\u300e", "\u300f", "<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('",
        "(\"", "((", "))", "(((", ")))", "[[", "]]", "{{", "}}", "\u266a\u266a", "\u266a\u266a\u266a", "\u2669",
        "\u266a", "\u266b", "\u266c", "\u266d", "\u266e", "\u266f"};
    for (const char* s : kSymbols)
      for (const std::string& t : {std::string(s), " " + std::string(s)}) {
        auto it = c.token_to_id.find(t);
        if (it != c.token_to_id.end()) out.push_back(it->second);
      }
    // hyphens and quotes may join words but not start one
    for (const char* t : {" -", " '"}) {
      auto it = c.token_to_id.find(t);
      if (it != c.token_to_id.end()) out.push_back(it->second);
    }
  }
  // Sorting lets unique drop ids listed twice. The range test matters because transcribe uses
  // these ids unchecked as indexes into the logits.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  out.erase(std::remove_if(out.begin(), out.end(), [&](int t) { return t < 0 || t >= v.n_vocab; }), out.end());
  return out;
}

// Subtracting the maximum first keeps the exponents at or below 0, so exp cannot overflow. Entries
// of -INFINITY stay so and add nothing to the sum. For {0, 0} the sum is 2, lse is 0.693 and both
// outputs are -0.693.
void log_softmax(const std::vector<float>& x, std::vector<float>& out) {
  float mx = -INFINITY;
  for (float v : x) mx = std::max(mx, v);
  double sum = 0.0;
  for (float v : x)
    if (v > -INFINITY) sum += std::exp(double(v - mx));
  const float lse = float(std::log(sum));
  out.resize(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] > -INFINITY ? x[i] - mx - lse : -INFINITY;
}

struct Run {
  std::vector<int> tokens;
  std::vector<float> margins;
  double sum_logprob = 0.0;
  double avg_logprob = 0.0;
  double entropy = 0.0;
  bool failed = false;
};

}  // namespace

TranscribeResult transcribe(State& st, const float* samples, std::size_t n_samples, const FullParams& p) {
  TranscribeResult res;
  const Context& c = *st.ctx;
  const Vocab& v = c.vocab;
  auto fail = [&](std::string e) {
    res.ok = false;
    res.error = std::move(e);
    res.segments.clear();
    return res;
  };
  if (samples == nullptr && n_samples > 0) return fail("no audio");
  if (n_samples == 0) return fail("no audio");
  if (p.best_of != 1) return fail("only best_of 1 is supported");
  if (!p.no_timestamps) return fail("timestamps are not supported");
  if (!p.language.empty() && p.language != "en" && p.language != "auto") return fail("only English is supported");
  const int threads = std::max(1, p.threads);
  auto aborted = [&] { return p.abort != nullptr && p.abort->load(std::memory_order_relaxed); };
  if (aborted()) return fail("aborted");

  const Mel mel = log_mel(c, samples, n_samples, threads);
  Status s = encode(st, mel, p.audio_ctx, threads, p.abort);
  if (!s.ok) return fail(s.error);

  // Prompt: previous-text marker, the tail of the initial prompt, start of transcript.
  std::vector<int> prompt;
  if (!p.initial_prompt.empty()) {
    std::vector<int> past = tokenize(c, p.initial_prompt);
    // With n_text_ctx 448, keep is 223, so the marker and the past fill at most 224 positions. The
    // oldest tokens go first, which leaves the words nearest the transcript.
    const int keep = std::max(0, std::min(16384, c.hp.n_text_ctx / 2) - 1);
    if (int(past.size()) > keep) past.erase(past.begin(), past.end() - keep);
    prompt.push_back(v.prev);
    prompt.insert(prompt.end(), past.begin(), past.end());
  }
  prompt.push_back(v.sot);
  if (c.multilingual) {
    prompt.push_back(v.sot + 1);  // English
    prompt.push_back(v.transcribe);
  }
  if (p.no_timestamps) prompt.push_back(v.no_timestamps);
  const int n_prompt = int(prompt.size());
  // With n_text_ctx 448 this is 220: a full past of 224, the four tokens after it and 220 new ones
  // come to exactly 448.
  const int n_max = c.hp.n_text_ctx / 2 - 4;
  if (n_prompt + 1 > c.hp.n_text_ctx) return fail("prompt too long");

  const std::vector<int> suppress = suppressed_tokens(c, p);
  int space_id = -1;
  if (auto it = c.token_to_id.find(" "); it != c.token_to_id.end()) space_id = it->second;

  std::vector<float> temps;
  if (p.temperature_inc > 0.0f) {
    // From 0 in steps of 0.2 this gives six temperatures, 0 to 1.0; the small margin keeps 1.0 in
    // the list if the float sum lands just above it.
    for (float t = p.temperature; t < 1.0f + 1e-6f; t += p.temperature_inc) temps.push_back(t);
  }
  if (temps.empty()) temps.push_back(p.temperature);

  Run best;
  float no_speech_prob = 0.0f;
  std::vector<float> work, logprobs;
  for (std::size_t ti = 0; ti < temps.size(); ++ti) {
    const float temp = temps[ti];
    s = decode(st, prompt.data(), n_prompt, 0, threads, p.abort);
    if (!s.ok) return fail(s.error);
    {
      // probability of "no speech" straight after the prompt, from the raw logits
      log_softmax(logits(st), logprobs);
      // Taken before the loop below, which masks nosp in its copy and replaces the logits with
      // each decode.
      no_speech_prob = std::exp(logprobs[std::size_t(v.nosp)]);
    }
    // A new generator with a fixed seed for each attempt makes sampling repeatable for the same
    // input.
    std::mt19937 rng(0);
    Run run;
    for (int i = 0; i < n_max; ++i) {
      work = logits(st);
      for (int t : suppress) work[std::size_t(t)] = -INFINITY;
      if (p.suppress_blank && i == 0) {
        work[std::size_t(v.eot)] = -INFINITY;
        if (space_id >= 0) work[std::size_t(space_id)] = -INFINITY;
      }
      if (temp > 0.0f)
        for (float& x : work) x /= temp;
      log_softmax(work, logprobs);
      int tok;
      if (temp > 0.0f) {
        std::vector<double> probs(work.size());
        for (std::size_t j = 0; j < work.size(); ++j) probs[j] = std::exp(double(logprobs[j]));
        std::discrete_distribution<int> dist(probs.begin(), probs.end());
        tok = dist(rng);
      } else {
        tok = int(std::max_element(work.begin(), work.end()) - work.begin());
      }
      {
        // a and b become the two highest logits. For 5, 3, 1, choosing the 5 gives 5 - 3 = 2,
        // while sampling the 3 gives 3 - 5 = -2; a tie for the top gives 0.
        float a = -INFINITY, b = -INFINITY;
        for (float x : work) {
          if (x > a) { b = a; a = x; }
          else if (x > b) b = x;
        }
        run.margins.push_back(work[std::size_t(tok)] - (work[std::size_t(tok)] == a ? b : a));
      }
      run.tokens.push_back(tok);
      run.sum_logprob += logprobs[std::size_t(tok)];
      // The token is stored before this test, so end-of-text stays in tokens and a limit of 32
      // lets a run reach 33. Leaving here also saves a decode whose logits would go unread.
      if (tok == v.eot || (p.max_tokens > 0 && i >= p.max_tokens) || n_prompt + i + 1 >= c.hp.n_text_ctx) break;
      if (aborted()) return fail("aborted");
      s = decode(st, &tok, 1, n_prompt + i, threads, p.abort);
      if (!s.ok) return fail(s.error);
    }
    const int len = int(run.tokens.size());
    run.avg_logprob = len > 0 ? run.sum_logprob / len : 0.0;
    {
      // Entropy of the last 32 tokens, in nats: one token repeated throughout gives 0, 32
      // different ones give ln 32 = 3.47.
      std::map<int, int> counts;
      const int from = std::max(0, len - 32);
      for (int i = from; i < len; ++i) counts[run.tokens[std::size_t(i)]]++;
      double e = 0.0;
      for (const auto& kv : counts) {
        const double pr = kv.second / double(len - from);
        e -= pr * std::log(pr);
      }
      run.entropy = e;
    }
    run.failed = len > 0 && run.entropy < p.entropy_thold;
    best = run;
    const bool last = ti + 1 == temps.size();
    if (!last && (run.failed || (run.avg_logprob < p.logprob_thold && no_speech_prob < p.no_speech_thold))) {
      ++res.fallbacks;
      continue;
    }
    break;
  }
  res.ok = true;
  // Both signs are needed: a high no-speech probability with a good average still yields text. The
  // result is ok with no segments.
  if (no_speech_prob > p.no_speech_thold && best.avg_logprob < p.logprob_thold) return res;  // silence
  Segment seg;
  seg.no_speech_prob = no_speech_prob;
  seg.tokens = best.tokens;
  seg.margins = best.margins;
  // Ids from eot upwards are special tokens; they stay in tokens but add no text.
  for (int t : best.tokens)
    if (t < v.eot) seg.text += token_text(c, t);
  res.segments.push_back(std::move(seg));
  return res;
}

}  // namespace kiv::speech
