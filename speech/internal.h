// Internal types shared by the speech library's translation units.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "speech/speech.h"

namespace kiv::speech::detail {

// ---- half precision (IEEE binary16), round to nearest even ----
inline float f16_to_f32(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t man = h & 0x3ffu;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {  // subnormal: renormalise
      exp = 127 - 15 + 1;
      while ((man & 0x400u) == 0) { man <<= 1; --exp; }
      man &= 0x3ffu;
      bits = sign | (exp << 23) | (man << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7f800000u | (man << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (man << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline uint16_t f32_to_f16(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const uint32_t absx = x & 0x7fffffffu;
  if (absx >= 0x7f800000u) return uint16_t(sign | 0x7c00u | (absx > 0x7f800000u ? 0x200u : 0));
  if (absx >= 0x477ff000u) return uint16_t(sign | 0x7c00u);  // rounds to infinity
  if (absx < 0x38800000u) {                                  // subnormal or zero in f16
    if (absx < 0x33000000u) return uint16_t(sign);           // below half the smallest subnormal
    const uint32_t e = absx >> 23;
    const uint32_t m = (absx & 0x7fffffu) | 0x800000u;
    const uint32_t shift = 126 - e;  // 14 + (113 - e) - 1 ... gives the subnormal mantissa
    const uint32_t shift_total = shift - 0;
    uint32_t q = m >> (shift_total);
    const uint32_t rem = m & ((1u << shift_total) - 1);
    const uint32_t half = 1u << (shift_total - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
    return uint16_t(sign | q);
  }
  uint32_t r = absx - ((127 - 15) << 23);
  const uint32_t rem = r & 0x1fffu;
  r >>= 13;
  if (rem > 0x1000u || (rem == 0x1000u && (r & 1))) ++r;
  return uint16_t(sign | r);
}

inline float round_f16(float f) { return f16_to_f32(f32_to_f16(f)); }

// ---- tensors as stored in the file ----
enum TensorType : int32_t { kF32 = 0, kF16 = 1, kQ5_1 = 7, kQ8_0 = 8 };

struct Tensor {
  std::string name;
  int32_t type = kF32;
  int n_dims = 0;
  int64_t ne[3] = {1, 1, 1};
  const uint8_t* data = nullptr;
  std::size_t nbytes = 0;
  int64_t rows() const { return ne[1] * ne[2]; }
  std::size_t row_bytes() const;
};
std::size_t type_row_bytes(int32_t type, int64_t ne0);

struct Hparams {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

struct AttnWeights {
  const Tensor *q_w, *q_b, *k_w, *v_w, *v_b, *o_w, *o_b, *ln_w, *ln_b;
};
struct Layer {
  AttnWeights attn{};
  AttnWeights cross{};  // decoder only
  const Tensor *mlp_ln_w, *mlp_ln_b, *fc1_w, *fc1_b, *fc2_w, *fc2_b;
};

}  // namespace kiv::speech::detail

namespace kiv::speech {

struct Context {
  ContextParams params;
  detail::Hparams hp{};
  int n_fft_bins = 0;             // mel filter width (201)
  std::vector<float> filters;     // n_mels x n_fft_bins
  std::vector<std::string> id_to_token;
  std::unordered_map<std::string, int> token_to_id;
  Vocab vocab{};
  bool multilingual = false;
  std::vector<detail::Tensor> tensors;
  std::unordered_map<std::string, std::size_t> by_name;
  // encoder
  const detail::Tensor *e_pos, *conv1_w, *conv1_b, *conv2_w, *conv2_b, *e_ln_w, *e_ln_b;
  std::vector<detail::Layer> e_layers;
  // decoder
  const detail::Tensor *d_pos, *tok_emb, *d_ln_w, *d_ln_b;
  std::vector<detail::Layer> d_layers;

  void* map = nullptr;
  std::size_t map_size = 0;
  ~Context();
};

}  // namespace kiv::speech

namespace kiv::speech::detail {

// Working buffers of the kernels, one set per thread that works for a pool. They belong to the
// pool rather than to thread_local objects: the MinGW runtime runs a thread_local's destructor
// after it has freed the object's storage, so a worker ending would free another thread's memory.
struct Scratch {
  std::vector<float> panel;    // matmul: a panel of f16 weights as f32
  std::vector<float> weights;  // attention row: per-key maxima and sums
  std::vector<float> query;    // attention row: the query rounded to f16
  std::vector<float> tile;     // attention tile: scores and value sums
  std::vector<float> acc;      // attention row: the value sum
};

// The scratch of the pool task running on this thread. Only valid inside Pool::run.
Scratch& scratch();

// A fixed set of worker threads. run() hands out task indices; the calling thread works too
// and returns when every task is done, not when every worker has checked in, so a worker the
// OS has not scheduled yet does not hold the caller up (the machine is often oversubscribed).
class Pool {
 public:
  explicit Pool(int threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  int size() const { return n_threads_; }
  // Runs fn(0) ... fn(n_tasks - 1). One caller at a time; tasks must not call run on the same pool.
  void run(int n_tasks, const std::function<void(int)>& fn);
  // Whether `s` is one of this pool's scratch sets (slot 0 is the caller's, slot i worker i's).
  bool owns(const Scratch* s) const;

 private:
  struct Job {
    const std::function<void(int)>* fn = nullptr;
    int n = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
  };
  static void work_on(Job& job);
  void worker_loop(int slot);
  int n_threads_;
  std::vector<std::unique_ptr<Scratch>> scratch_;  // one per thread, made before any worker starts
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::shared_ptr<Job> job_;
  std::atomic<uint64_t> generation_{0};
  bool stop_ = false;
};

// Activation block quantized like the reference: d (f16-rounded), s = d*sum(q) (q8_1 only).
struct ActBlock {
  float d;
  float s;
  int8_t qs[32];
};

// Y[m*N + n] = sum_k W[n][k] * X[m*K + k] for a weight matrix of any stored type.
void matmul(Pool& pool, const Tensor& w, const float* x, int m, float* y);
// Fused attention of n_q query rows against n_kv key/value rows, for every head. With
// n_past >= 0 the queries sit at positions n_past, n_past+1, ... and see only keys up to their
// own position; with n_past < 0 every query sees every key.
struct AttentionArgs {
  const float* q;
  std::size_t ldq;
  int n_q;
  const float* k;
  const float* v;
  std::size_t ldkv;
  int n_kv;
  int n_past;
  int n_head;
  int d_head;
  float scale;
  float* out;
  std::size_t ldo;
};
void attention(Pool& pool, const AttentionArgs& a);
// The kernel family in use (0 portable, 1 AVX2, 2 AVX-512, 3 AVX-512 VNNI).
int simd_level();
// Converts a row of a weight matrix (e.g. an embedding) to floats.
void dequantize_row(const Tensor& w, int64_t row, float* out);
void round_to_f16(float* x, std::size_t n);
void gelu_inplace(float* x, std::size_t n);


}  // namespace kiv::speech::detail

namespace kiv::speech {

struct State {
  std::shared_ptr<const Context> ctx;
  std::unique_ptr<detail::Pool> pool;
  int n_ctx = 0;  // encoder positions of the last encode; 0 = none yet
  int n_cross = 0;  // cross-attention keys: n_ctx plus zero padding
  std::vector<float> enc_out;
  std::vector<std::vector<float>> cross_k, cross_v;  // per decoder layer, n_cross x state
  std::vector<std::vector<float>> self_k, self_v;    // per decoder layer, n_text_ctx x state
  std::vector<float> logits;
};

}  // namespace kiv::speech
