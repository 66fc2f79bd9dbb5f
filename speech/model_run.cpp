// Encoder and decoder forward passes on a State.
#include <cmath>

#include "speech/internal.h"
#include "speech/simd.h"

namespace kiv::speech {


namespace detail {

void ensure_pool(State& st, int threads) {
  threads = std::max(1, threads);
  if (!st.pool || st.pool->size() != threads) st.pool = std::make_unique<Pool>(threads);
}

}  // namespace detail

StateResult create_state(std::shared_ptr<const Context> context) {
  if (!context) return {nullptr, "no model context"};
  StatePtr st(new State);
  const auto& hp = context->hp;
  st->self_k.assign(hp.n_text_layer, std::vector<float>(std::size_t(hp.n_text_ctx) * hp.n_text_state, 0.0f));
  st->self_v = st->self_k;
  st->cross_k.resize(hp.n_text_layer);
  st->cross_v.resize(hp.n_text_layer);
  st->logits.assign(hp.n_vocab, 0.0f);
  st->ctx = std::move(context);
  detail::ensure_pool(*st, st->ctx->params.threads);
  return {std::move(st), {}};
}

// State is incomplete in the header; its destructor lives here.
void StateDeleter::operator()(State* s) const { delete s; }

namespace {
using namespace detail;

const float* f32(const Tensor* t) { return reinterpret_cast<const float*>(t->data); }

// Layer norm as the reference computes it: the mean from a double sum; the variance from
// 16-value float trees of squared deviations, summed in double; then weight and bias as two
// separate steps.
void layer_norm(const float* x, int m, int n, const Tensor* w, const Tensor* b, float* y) {
  const float* gw = f32(w);
  const float* gb = f32(b);
  for (int i = 0; i < m; ++i) {
    const float* xr = x + std::size_t(i) * n;
    float* yr = y + std::size_t(i) * n;
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += double(xr[j]);
    const float mean = float(sum) / float(n);
    double sum2 = 0.0;
    int j = 0;
    for (; j + 16 <= n; j += 16) {
      float sq[16];
      for (int l = 0; l < 16; ++l) {
        yr[j + l] = xr[j + l] - mean;
        sq[l] = yr[j + l] * yr[j + l];
      }
      sum2 += double(tree16(sq));
    }
    for (; j < n; ++j) {
      yr[j] = xr[j] - mean;
      sum2 += double(yr[j] * yr[j]);
    }
    const float variance = float(sum2 / n);
    const float scale = 1.0f / std::sqrt(variance + 1e-5f);
    for (int k = 0; k < n; ++k) yr[k] = yr[k] * scale;
    for (int k = 0; k < n; ++k) yr[k] = yr[k] * gw[k];
    for (int k = 0; k < n; ++k) yr[k] = yr[k] + gb[k];
  }
}

void add_bias(float* y, int m, int n, const Tensor* b) {
  const float* bb = f32(b);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) y[std::size_t(i) * n + j] += bb[j];
}

void scale_inplace(float* x, std::size_t n, float f) {
  for (std::size_t i = 0; i < n; ++i) x[i] *= f;
}

// The decoder splits the attention scale d^-1/2 between queries and keys (d^-1/4 each, as
// a float), and applies it before keys are stored in half precision.
float head_scale(int d) { return float(std::pow(double(d), -0.25)); }

void add_into(float* x, const float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

// With flash attention the reference attends over audio keys padded with zeros to a multiple
// of 256 and does not mask the padding: every padded key scores 0 and adds nothing to the
// output, but it does take its share of the softmax. Trained models were tuned on nothing
// of the kind; we keep it because it is what the shipped library computes with flash
// attention on, and the flag exists to choose it.
int audio_pad(const Context& c, int n_ctx) {
  if (!c.params.flash_attn) return 0;
  return (n_ctx + 255) / 256 * 256 - n_ctx;
}

bool aborted(const std::atomic<bool>* abort) { return abort != nullptr && abort->load(std::memory_order_relaxed); }

void mlp(Pool& pool, const Layer& l, float* x, int m, int s, std::vector<float>& cur, std::vector<float>& h,
         std::vector<float>& o) {
  layer_norm(x, m, s, l.mlp_ln_w, l.mlp_ln_b, cur.data());
  const int f = int(l.fc1_w->rows());
  h.resize(std::size_t(m) * f);
  matmul(pool, *l.fc1_w, cur.data(), m, h.data());
  add_bias(h.data(), m, f, l.fc1_b);
  gelu_inplace(h.data(), h.size());
  matmul(pool, *l.fc2_w, h.data(), m, o.data());
  add_bias(o.data(), m, s, l.fc2_b);
  add_into(x, o.data(), std::size_t(m) * s);
}

}  // namespace

Status encode(State& st, const Mel& mel, int audio_ctx, int threads, const std::atomic<bool>* abort) {
  const Context& c = *st.ctx;
  const auto& hp = c.hp;
  ensure_pool(st, threads);
  Pool& pool = *st.pool;
  const int n_ctx = audio_ctx <= 0 ? hp.n_audio_ctx : std::min(audio_ctx, hp.n_audio_ctx);
  const int T = 2 * n_ctx, S = hp.n_audio_state, nm = hp.n_mels;
  if (mel.n_mel != nm || mel.n_len < T || mel.data.size() != std::size_t(mel.n_mel) * mel.n_len)
    return {false, "mel spectrogram does not fit the model"};
  st.n_ctx = 0;
  // conv1: kernel 3, padding 1, as a product with unfolded input columns (channel, tap)
  std::vector<float> col(std::size_t(T) * nm * 3, 0.0f);
  for (int t = 0; t < T; ++t)
    for (int ch = 0; ch < nm; ++ch)
      for (int k = 0; k < 3; ++k) {
        const int src = t + k - 1;
        if (src >= 0 && src < T) col[(std::size_t(t) * nm + ch) * 3 + k] = mel.data[std::size_t(ch) * mel.n_len + src];
      }
  Tensor w1 = *c.conv1_w;
  w1.ne[0] = 3 * nm; w1.ne[1] = S; w1.ne[2] = 1;
  std::vector<float> h1(std::size_t(T) * S);
  matmul(pool, w1, col.data(), T, h1.data());
  add_bias(h1.data(), T, S, c.conv1_b);
  gelu_inplace(h1.data(), h1.size());
  // conv2: kernel 3, stride 2, padding 1
  col.assign(std::size_t(n_ctx) * S * 3, 0.0f);
  for (int t = 0; t < n_ctx; ++t)
    for (int k = 0; k < 3; ++k) {
      const int src = 2 * t + k - 1;
      if (src < 0 || src >= T) continue;
      const float* hr = h1.data() + std::size_t(src) * S;
      float* cr = col.data() + std::size_t(t) * S * 3 + k;
      for (int ch = 0; ch < S; ++ch) cr[std::size_t(ch) * 3] = hr[ch];
    }
  Tensor w2 = *c.conv2_w;
  w2.ne[0] = 3 * S; w2.ne[1] = S; w2.ne[2] = 1;
  std::vector<float> x(std::size_t(n_ctx) * S);
  matmul(pool, w2, col.data(), n_ctx, x.data());
  add_bias(x.data(), n_ctx, S, c.conv2_b);
  gelu_inplace(x.data(), x.size());
  add_into(x.data(), f32(c.e_pos), x.size());
  col.clear();
  col.shrink_to_fit();
  h1.clear();
  h1.shrink_to_fit();

  const std::size_t ms = std::size_t(n_ctx) * S;
  const int n_kv = n_ctx + audio_pad(c, n_ctx);
  // Keys and values carry the zero padding rows after the audio positions.
  std::vector<float> cur(ms), q(ms), k(std::size_t(n_kv) * S, 0.0f), v(std::size_t(n_kv) * S, 0.0f), att(ms), o(ms), h;
  const float enc_scale = 1.0f / std::sqrt(float(S / hp.n_audio_head));
  for (const Layer& l : c.e_layers) {
    if (aborted(abort)) return {false, "aborted"};
    const AttnWeights& a = l.attn;
    layer_norm(x.data(), n_ctx, S, a.ln_w, a.ln_b, cur.data());
    matmul(pool, *a.q_w, cur.data(), n_ctx, q.data());
    add_bias(q.data(), n_ctx, S, a.q_b);
    matmul(pool, *a.k_w, cur.data(), n_ctx, k.data());
    matmul(pool, *a.v_w, cur.data(), n_ctx, v.data());
    add_bias(v.data(), n_ctx, S, a.v_b);
    round_to_f16(k.data(), ms);  // keys and values are kept in half precision
    round_to_f16(v.data(), ms);
    attention(pool, {q.data(), std::size_t(S), n_ctx, k.data(), v.data(), std::size_t(S), n_kv, -1, hp.n_audio_head,
                     S / hp.n_audio_head, enc_scale, att.data(), std::size_t(S)});
    matmul(pool, *a.o_w, att.data(), n_ctx, o.data());
    add_bias(o.data(), n_ctx, S, a.o_b);
    add_into(x.data(), o.data(), ms);
    mlp(pool, l, x.data(), n_ctx, S, cur, h, o);
  }
  if (aborted(abort)) return {false, "aborted"};
  st.enc_out.resize(ms);
  layer_norm(x.data(), n_ctx, S, c.e_ln_w, c.e_ln_b, st.enc_out.data());
  // Cross-attention keys and values depend only on the audio: compute them once here.
  for (std::size_t i = 0; i < c.d_layers.size(); ++i) {
    const AttnWeights& a = c.d_layers[i].cross;
    st.cross_k[i].assign(std::size_t(n_kv) * S, 0.0f);
    st.cross_v[i].assign(std::size_t(n_kv) * S, 0.0f);
    matmul(pool, *a.k_w, st.enc_out.data(), n_ctx, st.cross_k[i].data());
    scale_inplace(st.cross_k[i].data(), ms, head_scale(hp.n_text_state / hp.n_text_head));
    matmul(pool, *a.v_w, st.enc_out.data(), n_ctx, st.cross_v[i].data());
    add_bias(st.cross_v[i].data(), n_ctx, S, a.v_b);
    round_to_f16(st.cross_k[i].data(), ms);
    round_to_f16(st.cross_v[i].data(), ms);
  }
  st.n_ctx = n_ctx;
  st.n_cross = n_kv;
  return {};
}

const std::vector<float>& encoder_output(const State& st) { return st.enc_out; }
const std::vector<float>& logits(const State& st) { return st.logits; }

Status decode(State& st, const int* tokens, int n, int n_past, int threads, const std::atomic<bool>* abort) {
  const Context& c = *st.ctx;
  const auto& hp = c.hp;
  if (st.n_ctx == 0) return {false, "decode before encode"};
  if (n <= 0 || n_past < 0 || n_past + n > hp.n_text_ctx) return {false, "decoder context exceeded"};
  for (int i = 0; i < n; ++i)
    if (tokens[i] < 0 || tokens[i] >= hp.n_vocab) return {false, "token id out of range"};
  ensure_pool(st, threads);
  Pool& pool = *st.pool;
  const int S = hp.n_text_state;
  const std::size_t ms = std::size_t(n) * S;
  const float hscale = head_scale(S / hp.n_text_head);
  std::vector<float> x(ms), cur(ms), q(ms), k(ms), v(ms), att(ms), o(ms), h;
  const float* pos = f32(c.d_pos);
  for (int i = 0; i < n; ++i) {
    dequantize_row(*c.tok_emb, tokens[i], x.data() + std::size_t(i) * S);
    for (int j = 0; j < S; ++j) x[std::size_t(i) * S + j] += pos[std::size_t(n_past + i) * S + j];
  }
  for (std::size_t li = 0; li < c.d_layers.size(); ++li) {
    if (aborted(abort)) return {false, "aborted"};
    const Layer& l = c.d_layers[li];
    const AttnWeights& a = l.attn;
    layer_norm(x.data(), n, S, a.ln_w, a.ln_b, cur.data());
    matmul(pool, *a.q_w, cur.data(), n, q.data());
    add_bias(q.data(), n, S, a.q_b);
    scale_inplace(q.data(), ms, hscale);
    matmul(pool, *a.k_w, cur.data(), n, k.data());
    scale_inplace(k.data(), ms, hscale);
    matmul(pool, *a.v_w, cur.data(), n, v.data());
    add_bias(v.data(), n, S, a.v_b);
    round_to_f16(k.data(), ms);
    round_to_f16(v.data(), ms);
    std::copy(k.begin(), k.end(), st.self_k[li].begin() + std::size_t(n_past) * S);
    std::copy(v.begin(), v.end(), st.self_v[li].begin() + std::size_t(n_past) * S);
    attention(pool, {q.data(), std::size_t(S), n, st.self_k[li].data(), st.self_v[li].data(), std::size_t(S), n_past + n,
                     n_past, hp.n_text_head, S / hp.n_text_head, 1.0f, att.data(), std::size_t(S)});
    matmul(pool, *a.o_w, att.data(), n, o.data());
    add_bias(o.data(), n, S, a.o_b);
    add_into(x.data(), o.data(), ms);

    const AttnWeights& ca = l.cross;
    layer_norm(x.data(), n, S, ca.ln_w, ca.ln_b, cur.data());
    matmul(pool, *ca.q_w, cur.data(), n, q.data());
    add_bias(q.data(), n, S, ca.q_b);
    attention(pool, {q.data(), std::size_t(S), n, st.cross_k[li].data(), st.cross_v[li].data(), std::size_t(S),
                     st.n_cross, -1, hp.n_text_head, S / hp.n_text_head, hscale, att.data(), std::size_t(S)});
    matmul(pool, *ca.o_w, att.data(), n, o.data());
    add_bias(o.data(), n, S, ca.o_b);
    add_into(x.data(), o.data(), ms);

    mlp(pool, l, x.data(), n, S, cur, h, o);
  }
  if (aborted(abort)) return {false, "aborted"};
  // Only the last position's logits are wanted.
  layer_norm(x.data() + std::size_t(n - 1) * S, 1, S, c.d_ln_w, c.d_ln_b, cur.data());
  matmul(pool, *c.tok_emb, cur.data(), 1, st.logits.data());
  return {};
}

}  // namespace kiv::speech
