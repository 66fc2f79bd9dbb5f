// Numeric kernels: weight-by-activation products for f32/f16/q8_0/q5_1 weights, GELU and f16
// rounding. Each has a portable version and SIMD versions chosen at run time.
//
// The products follow the reference's numerics exactly: activations are rounded to f16
// before meeting f16 weights, and quantized to 8-bit blocks (with an f16 scale) before
// meeting q8_0 / q5_1 weights, and every family adds the products in the same order, so all
// of them (and the reference) produce the same bits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#endif

#include "speech/glibc_math.h"
#include "speech/internal.h"
#include "speech/simd.h"

namespace kiv::speech::detail {

// ---------------------------------------------------------------- thread pool
namespace {
// On targets other than x86 the body is empty, so the spin loops that call it become plain
// repeated loads.
inline void cpu_relax() {
#if KIV_X86
  _mm_pause();
#endif
}

// Sleeping until an atomic changes. MinGW's libstdc++ (GCC 12) implements atomic wait without a
// futex and loses wake-ups there, which hangs the pool; Windows builds wait on a condition variable
// instead (one for all pools: a stray wake-up only costs a re-check). The waker takes the lock once
// after changing the value, so a waiter that has just checked cannot miss the notification.
#ifdef _WIN32
inline std::mutex& wait_mutex() {
  // A function-local static is built on first use, thread-safely, so a pool created during static
  // initialisation can already lock it.
  static std::mutex m;
  return m;
}
inline std::condition_variable& wait_cv() {
  static std::condition_variable cv;
  return cv;
}
#endif

template <class T>
void wait_while(std::atomic<T>& a, T old) {
#ifdef _WIN32
  std::unique_lock lock(wait_mutex());
  // The predicate is tested under the lock before sleeping, so a value that has already changed
  // returns at once, and a wake-up meant for another pool just goes back to sleep.
  wait_cv().wait(lock, [&] { return a.load(std::memory_order_acquire) != old; });
#else
  // Returns only once the value differs from `old`. The caller passes the value it last saw, so a
  // change made between that read and this call is not missed.
  a.wait(old);
#endif
}

template <class T>
void wake_all(std::atomic<T>& a) {
#ifdef _WIN32
  (void)a;
  { std::lock_guard lock(wait_mutex()); }
  wait_cv().notify_all();
#else
  a.notify_all();
#endif
}
}  // namespace

namespace {
// A plain pointer: a thread_local with a destructor is what must be avoided here (see Scratch).
thread_local Scratch* current_scratch = nullptr;

// Points this thread's kernels at `s` until the end of the scope.
class ScratchScope {
 public:
  // The previous pointer is kept rather than assumed null, so when a task starts a run on another
  // pool from the same thread, the outer scratch comes back when the inner run ends.
  explicit ScratchScope(Scratch* s) : saved_(current_scratch) { current_scratch = s; }
  ~ScratchScope() { current_scratch = saved_; }
  // A copy would restore the saved pointer a second time, possibly after another scope has set a
  // newer one.
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;

 private:
  Scratch* saved_;
};
}  // namespace

// There is no null check: this may be called only on a thread inside a ScratchScope, that is, from
// a task run by a Pool. Elsewhere the pointer is still null.
Scratch& scratch() { return *current_scratch; }

// The calling thread counts as one of the threads: 4 threads means 4 scratch slots but 3 workers,
// with slot 0 left for whoever calls run(). Zero or negative counts become 1, which starts no
// workers.
Pool::Pool(int threads) : n_threads_(std::max(1, threads)) {
  // The scratch slots must all exist before the first worker starts, because worker_loop indexes
  // scratch_ at once and a later push_back could move the array under it.
  for (int i = 0; i < n_threads_; ++i) scratch_.push_back(std::make_unique<Scratch>());
  for (int i = 1; i < n_threads_; ++i) workers_.emplace_back([this, i] { worker_loop(i); });
}

// Compares addresses, not contents, so a null pointer or a scratch of another pool gives false.
bool Pool::owns(const Scratch* s) const {
  for (const auto& mine : scratch_)
    if (mine.get() == s) return true;
  return false;
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // stop_ has to be set before the generation moves. In the other order a worker could wake,
    // read stop_ as false, record the new generation as seen and sleep again, and join() would
    // wait forever.
    stop_ = true;
  }
  generation_.fetch_add(1);
  wake_all(generation_);
  for (auto& t : workers_) t.join();
}

void Pool::work_on(Job& job) {
  // Each thread claims the next index until they run out, so a slow task doesn't hold up the
  // others. `next` can end above n, by one for every thread that finds nothing left. A thread
  // arriving after the job has finished claims an index >= n and so never touches `fn`, which may
  // be gone by then.
  for (int t; (t = job.next.fetch_add(1)) < job.n;) {
    (*job.fn)(t);
    // The thread whose increment reaches n wakes the caller; earlier ones don't notify. run() may
    // return as soon as the count reaches n, so `job` must outlive it here, which the worker's own
    // shared_ptr ensures.
    if (job.done.fetch_add(1) + 1 == job.n) wake_all(job.done);
  }
}

void Pool::worker_loop(int slot) {
  // The slot is bound for the life of the thread, so buffers in this Scratch keep their capacity
  // from one job to the next.
  ScratchScope scope(scratch_[slot].get());
  uint64_t seen = 0;
  for (;;) {
    // Jobs come in quick succession while a clip is decoded: spin briefly before sleeping.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; generation_.load(std::memory_order_acquire) == seen; ++i) {
      cpu_relax();
      // The clock is read once every 32 spins (i = 31, 63, ...) to keep the loop cheap. After
      // about 50 microseconds without a new generation the thread sleeps.
      if ((i & 31) == 31 && std::chrono::steady_clock::now() - start > std::chrono::microseconds(50)) {
        wait_while(generation_, seen);
      }
    }
    // Re-reading takes the newest generation, so a worker that slept through several jobs skips
    // straight to the last. Skipping is harmless because the caller of run() works through its own
    // job and needs no worker to finish it.
    seen = generation_.load(std::memory_order_acquire);
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (stop_) return;
      // The shared_ptr is copied under the lock so the Job stays alive while this thread uses it,
      // even if run() returns and drops its own. It can be null when the job was finished before
      // this worker woke.
      job = job_;
    }
    if (job) work_on(*job);
  }
}

// Blocks until every task has finished, which is why the job can hold a bare pointer to `fn`. The
// calling thread uses slot 0's scratch, so two threads must not run the same pool at the same
// time.
void Pool::run(int n_tasks, const std::function<void(int)>& fn) {
  ScratchScope scope(scratch_[0].get());
  // With one thread or at most one task nothing is published and the tasks run here in order; zero
  // tasks return at once. The scratch scope is already set, so tasks see the same environment
  // either way.
  if (n_threads_ == 1 || n_tasks <= 1) {
    for (int t = 0; t < n_tasks; ++t) fn(t);
    return;
  }
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->n = n_tasks;
  {
    std::lock_guard<std::mutex> lk(mu_);
    job_ = job;
  }
  // job_ is stored before the generation moves, so a worker that sees the new number finds this
  // job, or a null once it is finished. A worker that picks the job up early and then sees the
  // number change finds no indexes left.
  generation_.fetch_add(1, std::memory_order_release);
  wake_all(generation_);
  work_on(*job);
  // The caller has run out of indexes to claim, but workers may still be busy with theirs. It
  // spins 64 times for short tails, then sleeps on the count it last read; the final increment
  // notifies it.
  for (int i = 0;; ++i) {
    const int d = job->done.load(std::memory_order_acquire);
    if (d == n_tasks) break;
    if (i < 64) cpu_relax();
    else wait_while(job->done, d);
  }
  std::lock_guard<std::mutex> lk(mu_);
  // Clearing job_ keeps late workers from picking up a finished job and leaves no pointer to the
  // caller's function in the pool. The comparison avoids dropping a job that was published since.
  if (job_ == job) job_.reset();
}

// ---------------------------------------------------------------- portable kernels
namespace {

// Products of f16 (or f32) weights with activations sum in the order of the reference's f16
// dot product: 64 lanes (four 16-lane accumulators) each a chain of fused multiply-adds over
// every 64th element, folded (0+2)+(1+3), summed as a 16-lane tree, and any tail past a
// multiple of 64 added in double. Every kernel family below keeps exactly this order.

template <class W>
float dot_ordered_ref(const W* w, const float* x, int k) {
  auto ld = [](W v) { if constexpr (std::is_same_v<W, uint16_t>) return f16_to_f32(v); else return v; };
  float acc[64] = {};
  // The largest multiple of 64 within k: for k = 100, elements 0-63 go through the lanes and 64-99
  // through the tail. For k < 64 the lanes stay zero and the tail does everything.
  const int kv = k / 64 * 64;
  for (int t = 0; t < kv; t += 64)
    for (int l = 0; l < 64; ++l) acc[l] = fused(ld(w[t + l]), x[t + l], acc[l]);
  float folded[16];
  // Lane l of the four accumulators sits at l, 16+l, 32+l and 48+l. The pairing matters because
  // float addition is not associative: adding 0+1 first could change the last bit.
  for (int l = 0; l < 16; ++l) folded[l] = (acc[l] + acc[32 + l]) + (acc[16 + l] + acc[48 + l]);
  double s = tree16(folded);
  // The product is rounded to float before it is widened; only the running sum is double.
  // Multiplying in double would give different bits.
  for (int u = kv; u < k; ++u) s += double(ld(w[u]) * x[u]);
  return float(s);
}

// y[j*ldy + i] = dot(w row i, x row j), i < nw, j < nx
template <class W>
void tile_ordered_ref(const W* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k, float* y,
                      std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) y[j * ldy + i] = dot_ordered_ref(w + i * ldw, x + j * ldx, k);
}

void tile_f32_ref(const float* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k, float* y,
                  std::size_t ldy) {
  tile_ordered_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
}

void tile_f16_ref(const uint16_t* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k,
                  float* y, std::size_t ldy) {
  tile_ordered_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
}

// Quantized products keep the reference's order too: per block, eight integer lanes of four
// products each, scaled and added into eight float lanes, which are summed as a tree at the end.

void tile_q8_0_ref(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb, int nx,
                   int nb, float* y, std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) {
      float acc[8] = {};
      for (int b = 0; b < nb; ++b) {
        // A q8_0 block is 34 bytes: a 2-byte f16 scale, then 32 signed 8-bit values. The scale is
        // read with memcpy, which needs no alignment.
        const uint8_t* blk = w + i * row_bytes + b * 34;
        uint16_t dh;
        std::memcpy(&dh, blk, 2);
        const int8_t* q = reinterpret_cast<const int8_t*>(blk + 2);
        const ActBlock& a = x[j * xb + b];
        // The two scales are multiplied first, in float, and the integer sum is scaled once by the
        // result. Scaling in two steps would round differently.
        const float d = f16_to_f32(dh) * a.d;
        for (int l = 0; l < 8; ++l) {
          int sum = 0;
          // Lane l takes elements 4l to 4l+3, so lane 1 covers 4-7. The largest sum is 4 * 128 *
          // 127 = 65024, which a float holds exactly, so rounding starts only at the multiply-add.
          for (int t = 4 * l; t < 4 * l + 4; ++t) sum += int(q[t]) * int(a.qs[t]);
          acc[l] = fused(d, float(sum), acc[l]);
        }
      }
      y[j * ldy + i] = tree8(acc);
    }
}

void tile_q5_1_ref(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb, int nx,
                   int nb, float* y, std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) {
      float acc[8] = {}, sm = 0.0f;
      for (int b = 0; b < nb; ++b) {
        // A q5_1 block is 24 bytes: f16 scale, f16 offset, 32 fifth bits (one for each value),
        // then 16 bytes holding the low four bits of two values each.
        const uint8_t* blk = w + i * row_bytes + b * 24;
        uint16_t dh, mh;
        uint32_t qh;
        std::memcpy(&dh, blk, 2);
        std::memcpy(&mh, blk + 2, 2);
        std::memcpy(&qh, blk + 4, 4);
        const ActBlock& a = x[j * xb + b];
        int q[32];
        for (int t = 0; t < 16; ++t) {
          // Byte t holds value t in its low half and value t+16 in its high half. If byte 0 is
          // 0xA3 and qh has bit 0 set and bit 16 clear, q[0] = 3 + 16 = 19 and q[16] = 10.
          q[t] = (blk[8 + t] & 15) | (((qh >> t) & 1) << 4);
          q[t + 16] = (blk[8 + t] >> 4) | (((qh >> (t + 16)) & 1) << 4);
        }
        const float d = f16_to_f32(dh) * a.d;
        for (int l = 0; l < 8; ++l) {
          int sum = 0;
          for (int t = 4 * l; t < 4 * l + 4; ++t) sum += q[t] * int(a.qs[t]);
          acc[l] = fused(float(sum), d, acc[l]);
        }
        // A weight is d*q + m, so the dot product splits into a scaled integer part and m times
        // the sum of the activations. That sum was computed beforehand as a.s, so the offset costs
        // one multiply-add for a whole block.
        sm = fused(f16_to_f32(mh), a.s, sm);
      }
      // The offset total is kept out of the lanes and added after the tree; folding it in earlier
      // would change the rounding.
      y[j * ldy + i] = tree8(acc) + sm;
    }
}

void f16_to_f32_ref(const uint16_t* h, float* f, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) f[i] = f16_to_f32(h[i]);
}

void round_f16_ref(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = round_f16(x[i]);
}

// ---------------------------------------------------------------- AVX2 kernels
#if KIV_X86


// The ordered dot product with 16-lane accumulators held as pairs of 8-lane registers.
template <class W>
KIV_AVX2 inline __m256 load8(const W* p) {
  if constexpr (std::is_same_v<W, uint16_t>) return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  else return _mm256_loadu_ps(p);
}

template <class W>
KIV_AVX2 float dot_ordered_avx2(const W* w, const float* x, int k) {
  __m256 acc[8];
  for (int u = 0; u < 8; ++u) acc[u] = _mm256_setzero_ps();
  const int kv = k / 64 * 64;
  for (int t = 0; t < kv; t += 64)
    #pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) acc[u] = _mm256_fmadd_ps(load8(w + t + 8 * u), _mm256_loadu_ps(x + t + 8 * u), acc[u]);
  // lanes 0-7 of the 16-lane accumulator j are acc[2j], lanes 8-15 are acc[2j+1]
  const __m256 lo = _mm256_add_ps(_mm256_add_ps(acc[0], acc[4]), _mm256_add_ps(acc[2], acc[6]));
  const __m256 hi = _mm256_add_ps(_mm256_add_ps(acc[1], acc[5]), _mm256_add_ps(acc[3], acc[7]));
  double s = hsum16(lo, hi);
  // Same tail as the portable version: float product, double sum, with the f16 weight widened one
  // at a time.
  for (int u = kv; u < k; ++u) {
    float wv;
    if constexpr (std::is_same_v<W, uint16_t>) wv = _cvtsh_ss(w[u]);
    else wv = w[u];
    s += double(wv * x[u]);
  }
  return float(s);
}

template <class W>
KIV_AVX2 void tile_ordered_avx2(const W* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k,
                                float* y, std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) y[j * ldy + i] = dot_ordered_avx2(w + i * ldw, x + j * ldx, k);
}

// Batches: 2 weight rows x NX activation rows, each 16-lane accumulator of an output run as
// its own pass (two 8-lane registers), as the AVX-512 version does with 4 x 6.
template <int NX>
KIV_AVX2 void tile_f32_avx2_n(const float* w, std::size_t ldw, const float* x, std::size_t ldx, int k, float* y,
                              std::size_t ldy) {
  const int kv = k / 64 * 64;
  // Indexed by accumulator, weight row, activation row and lane. Each pass spills its results
  // here, and they are folded once all four passes are done. The aligned loads and stores rely on
  // the alignas.
  alignas(32) float part[4][2][NX][16];
  for (int q = 0; q < 4; ++q) {
    // With NX = 3 this takes 12 registers; two weight registers and one activation bring it to 15
    // of the 16 that AVX2 has. A larger block would spill inside the loop.
    __m256 acc[2][NX][2];
    #pragma GCC unroll 8
    for (int i = 0; i < 2; ++i)
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) acc[i][j][0] = acc[i][j][1] = _mm256_setzero_ps();
    // Pass q visits elements 16q to 16q+15 of every group of 64: pass 1 takes 16-31, 80-95 and so
    // on. As kv is a multiple of 64, the 16-element read never runs past it.
    for (int t = 16 * q; t < kv; t += 64) {
      #pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const __m256 w0 = _mm256_loadu_ps(w + t + 8 * h), w1 = _mm256_loadu_ps(w + ldw + t + 8 * h);
        #pragma GCC unroll 8
        for (int j = 0; j < NX; ++j) {
          const __m256 xv = _mm256_loadu_ps(x + j * ldx + t + 8 * h);
          acc[0][j][h] = _mm256_fmadd_ps(w0, xv, acc[0][j][h]);
          acc[1][j][h] = _mm256_fmadd_ps(w1, xv, acc[1][j][h]);
        }
      }
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 2; ++i)
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        _mm256_store_ps(part[q][i][j], acc[i][j][0]);
        _mm256_store_ps(part[q][i][j] + 8, acc[i][j][1]);
      }
  }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < NX; ++j) {
      __m256 half[2];
      for (int h = 0; h < 2; ++h)
        half[h] = _mm256_add_ps(_mm256_add_ps(_mm256_load_ps(part[0][i][j] + 8 * h), _mm256_load_ps(part[2][i][j] + 8 * h)),
                                _mm256_add_ps(_mm256_load_ps(part[1][i][j] + 8 * h), _mm256_load_ps(part[3][i][j] + 8 * h)));
      double s = hsum16(half[0], half[1]);
      // Elements past kv are in none of the passes, so they are added here, after the fold, in
      // increasing order as in the portable version.
      for (int u = kv; u < k; ++u) s += double(w[i * ldw + u] * x[j * ldx + u]);
      y[j * ldy + i] = float(s);
    }
}

KIV_AVX2 void tile_f32_avx2(const float* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k,
                            float* y, std::size_t ldy) {
  for (int i = 0; i < nw; i += 2) {
    // An odd last row, such as row 2 of 3, goes through the one-row version. It keeps the same
    // order of additions, so the split into pairs doesn't show in the results.
    if (nw - i < 2) return tile_ordered_avx2(w + i * ldw, ldw, nw - i, x, ldx, nx, k, y + i, ldy);
    for (int j = 0; j < nx; j += 3) {
      const int n = std::min(3, nx - j);
      float* yy = y + j * ldy + i;
      const float* xx = x + j * ldx;
      if (n == 3) tile_f32_avx2_n<3>(w + i * ldw, ldw, xx, ldx, k, yy, ldy);
      else if (n == 2) tile_f32_avx2_n<2>(w + i * ldw, ldw, xx, ldx, k, yy, ldy);
      else tile_f32_avx2_n<1>(w + i * ldw, ldw, xx, ldx, k, yy, ldy);
    }
  }
}

KIV_AVX2 void tile_f16_avx2(const uint16_t* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx,
                            int k, float* y, std::size_t ldy) {
  tile_ordered_avx2(w, ldw, nw, x, ldx, nx, k, y, ldy);
}



// Four weight rows x NX activation rows. The four 16-lane accumulators of an output never
// mix, so each is run as its own pass over the row (every 64th element from its offset):
// one register per output and pass leaves room for a 4 x 6 block.
template <int NX>
KIV_AVX512 void tile_f32_avx512_n(const float* w, std::size_t ldw, const float* x, std::size_t ldx, int k, float* y,
                                  std::size_t ldy) {
  const int kv = k / 64 * 64;
  alignas(64) float part[4][4][NX][16];
  for (int q = 0; q < 4; ++q) {
    // The largest block needs 4 x 6 = 24 accumulators, 4 weight registers and 1 activation: 29 of
    // the 32 AVX-512 registers.
    __m512 acc[4][NX];
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i)
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) acc[i][j] = _mm512_setzero_ps();
    for (int t = 16 * q; t < kv; t += 64) {
      __m512 wv[4];
      #pragma GCC unroll 8
      for (int i = 0; i < 4; ++i) wv[i] = _mm512_loadu_ps(w + i * ldw + t);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        const __m512 xv = _mm512_loadu_ps(x + j * ldx + t);
        #pragma GCC unroll 8
        for (int i = 0; i < 4; ++i) acc[i][j] = _mm512_fmadd_ps(wv[i], xv, acc[i][j]);
      }
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i)
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) _mm512_store_ps(part[q][i][j], acc[i][j]);
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < NX; ++j) {
      const __m512 folded = _mm512_add_ps(_mm512_add_ps(_mm512_load_ps(part[0][i][j]), _mm512_load_ps(part[2][i][j])),
                                          _mm512_add_ps(_mm512_load_ps(part[1][i][j]), _mm512_load_ps(part[3][i][j])));
      double s = hsum512(folded);
      for (int u = kv; u < k; ++u) s += double(w[i * ldw + u] * x[j * ldx + u]);
      y[j * ldy + i] = float(s);
    }
}

KIV_AVX512 void tile_f32_avx512(const float* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx,
                                int k, float* y, std::size_t ldy) {
  // The templates read four weight rows unconditionally, so a shorter last group must not reach
  // them. The portable version takes any shape and gives the same bits, just more slowly.
  if (nw != 4) return tile_f32_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  switch (nx) {
    case 1: return tile_f32_avx512_n<1>(w, ldw, x, ldx, k, y, ldy);
    case 2: return tile_f32_avx512_n<2>(w, ldw, x, ldx, k, y, ldy);
    case 3: return tile_f32_avx512_n<3>(w, ldw, x, ldx, k, y, ldy);
    case 4: return tile_f32_avx512_n<4>(w, ldw, x, ldx, k, y, ldy);
    case 5: return tile_f32_avx512_n<5>(w, ldw, x, ldx, k, y, ldy);
    case 6: return tile_f32_avx512_n<6>(w, ldw, x, ldx, k, y, ldy);
    default: return tile_f32_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  }
}

// One activation row against four f16 weight rows, converted in registers (decoder steps:
// the weights are read once from memory).
KIV_AVX512 void tile_f16_avx512_row(const uint16_t* w, std::size_t ldw, const float* x, int k, float* y) {
  const int kv = k / 64 * 64;
  // One register for each weight row and 16-lane accumulator. With a single activation row they
  // all fit at once, so the weights are streamed in one pass instead of four.
  __m512 acc[4][4];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int u = 0; u < 4; ++u) acc[i][u] = _mm512_setzero_ps();
  for (int t = 0; t < kv; t += 64) {
    __m512 xv[4];
    #pragma GCC unroll 8
    for (int u = 0; u < 4; ++u) xv[u] = _mm512_loadu_ps(x + t + 16 * u);
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i)
      #pragma GCC unroll 8
      for (int u = 0; u < 4; ++u) {
        // Widening f16 to f32 is exact, so converting here gives the same bits as converting the
        // rows into a buffer first.
        const __m512 wv =
            _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i * ldw + t + 16 * u)));
        acc[i][u] = _mm512_fmadd_ps(wv, xv[u], acc[i][u]);
      }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    double s = hsum512(_mm512_add_ps(_mm512_add_ps(acc[i][0], acc[i][2]), _mm512_add_ps(acc[i][1], acc[i][3])));
    for (int u = kv; u < k; ++u) s += double(_cvtsh_ss(w[i * ldw + u]) * x[u]);
    y[i] = float(s);
  }
}

KIV_AVX512 void tile_f16_avx512(const uint16_t* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx,
                                int k, float* y, std::size_t ldy) {
  if (nw != 4) return tile_f16_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  for (int j = 0; j < nx; ++j) {
    // The row kernel writes four consecutive results, which are the four weight rows' outputs for
    // activation row j.
    float r[4];
    tile_f16_avx512_row(w, ldw, x + j * ldx, k, r);
    for (int i = 0; i < 4; ++i) y[j * ldy + i] = r[i];
  }
}

template <int NX>
KIV_AVX2 void tile_q8_0_avx2_n(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                               float* y, std::size_t ldy) {
  __m256 acc[4][NX];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  const __m256i ones = _mm256_set1_epi16(1);
  for (int b = 0; b < nb; ++b) {
    __m256i xv[NX];
    float xd[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      xv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[j * xb + b].qs));
      xd[j] = x[j * xb + b].d;
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 34;
      uint16_t dh;
      std::memcpy(&dh, blk, 2);
      const float wd = _cvtsh_ss(dh);
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2));
      // maddubs multiplies unsigned by signed bytes, so the weight's sign is moved to the
      // activation: -3 * 5 becomes 3 * -5. A weight of -128 stays 0x80, which reads as 128
      // unsigned.
      const __m256i aw = _mm256_sign_epi8(wv, wv);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        const __m256i sx = _mm256_sign_epi8(xv[j], wv);
        // maddubs adds pairs into 16 bits with saturation, but activations stay within 127, so a
        // pair reaches at most 2 * 128 * 127 = 32512 and is not clipped. Multiplying by ones then
        // adds neighbouring pairs, giving the same eight sums of four as the portable version.
        const __m256i p = _mm256_madd_epi16(_mm256_maddubs_epi16(aw, sx), ones);
        acc[i][j] = _mm256_fmadd_ps(_mm256_set1_ps(wd * xd[j]), _mm256_cvtepi32_ps(p), acc[i][j]);
      }
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum(acc[i][j]);
}

KIV_AVX2 void tile_q8_0_avx2(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw != 4) return tile_q8_0_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  switch (nx) {
    case 1: return tile_q8_0_avx2_n<1>(w, row_bytes, x, xb, nb, y, ldy);
    case 2: return tile_q8_0_avx2_n<2>(w, row_bytes, x, xb, nb, y, ldy);
    // Blocks wider than 2 would still be right here but would run the portable loop, so nx_q8 must
    // stay at 2 for levels that use this tile.
    default: return tile_q8_0_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  }
}

// Expands a q5_1 block into 32 unsigned 5-bit values.
KIV_AVX2 inline __m256i unpack_q5(const uint8_t* blk) {
  uint32_t qh;
  std::memcpy(&qh, blk + 4, 4);
  const __m128i qs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8));
  const __m128i m4 = _mm_set1_epi8(15);
  const __m128i lo = _mm_and_si128(qs, m4);
  // There is no byte-wise shift, so 16-bit units are shifted and the mask removes the bits that
  // cross over from the neighbouring byte.
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(qs, 4), m4);
  __m256i q = _mm256_set_m128i(hi, lo);
  // Copies byte 0 of qh to output bytes 0-7, byte 1 to 8-15, and so on. The shuffle works within
  // 128-bit halves, so all four bytes are first repeated across both.
  __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)),
                                     _mm256_set_epi64x(0x0303030303030303LL, 0x0202020202020202LL,
                                                       0x0101010101010101LL, 0));
  // In each group of eight, byte i of the constant has just bit i clear, so the OR gives 0xff
  // exactly when that bit of qh is set. If qh's low byte is 0x05, bytes 0 and 2 become 0xff.
  bits = _mm256_or_si256(bits, _mm256_set1_epi64x(0x7fbfdfeff7fbfdfeLL));
  bits = _mm256_cmpeq_epi8(bits, _mm256_set1_epi64x(-1));
  // The compare left full-byte masks; keeping 0x10 of each adds 16 to the values whose fifth bit
  // is set.
  return _mm256_or_si256(q, _mm256_and_si256(bits, _mm256_set1_epi8(0x10)));
}

template <int NX>
KIV_AVX2 void tile_q5_1_avx2_n(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                               float* y, std::size_t ldy) {
  __m256 acc[4][NX];
  // The offset sums are scalars, one for each output, and are added after hsum as in the portable
  // version.
  float sm[4][NX] = {};
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  const __m256i ones = _mm256_set1_epi16(1);
  for (int b = 0; b < nb; ++b) {
    __m256i xv[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) xv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[j * xb + b].qs));
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 24;
      uint16_t dh, mh;
      std::memcpy(&dh, blk, 2);
      std::memcpy(&mh, blk + 2, 2);
      const float wd = _cvtsh_ss(dh), wm = _cvtsh_ss(mh);
      const __m256i q = unpack_q5(blk);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        // q is 0 to 31 and already unsigned, so no sign transfer is needed. A pair reaches at most
        // 2 * 31 * 127 = 7874, far from 16-bit saturation.
        const __m256i p = _mm256_madd_epi16(_mm256_maddubs_epi16(q, xv[j]), ones);
        acc[i][j] = _mm256_fmadd_ps(_mm256_set1_ps(wd * x[j * xb + b].d), _mm256_cvtepi32_ps(p), acc[i][j]);
        sm[i][j] = fused(wm, x[j * xb + b].s, sm[i][j]);
      }
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum(acc[i][j]) + sm[i][j];
}

KIV_AVX2 void tile_q5_1_avx2(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw != 4) return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  switch (nx) {
    case 1: return tile_q5_1_avx2_n<1>(w, row_bytes, x, xb, nb, y, ldy);
    case 2: return tile_q5_1_avx2_n<2>(w, row_bytes, x, xb, nb, y, ldy);
    default: return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  }
}

// The target attribute lets one function use these instructions while the rest of the file is
// built for the baseline. Such functions must be reached only through the table, after the
// processor has been checked.
#define KIV_VNNI __attribute__((target("avx512vnni,avx512vl,avx512f,avx512bw,avx2,fma,f16c")))

// Adds avx512dq, which the 256-bit float insert and extract below need.
#define KIV_VNNI512 __attribute__((target("avx512vnni,avx512vl,avx512f,avx512bw,avx512dq,avx2,fma,f16c")))

// Two weight rows per 512-bit multiply-add (one in each half), for NX activation rows at once.
// Each output keeps one 8-lane accumulator stepping through the blocks in order, so the sums
// come out exactly as the 256-bit kernels (and the reference) add them.
template <int NX>
KIV_VNNI512 void tile_q8_0_vnni512(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                                   float* y, std::size_t ldy) {
  // acc[p][j] holds weight row 2p in its low half and row 2p+1 in its high half, eight lanes each.
  __m512 acc[2][NX];
#pragma GCC unroll 8
  for (int p = 0; p < 2; ++p)
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[p][j] = _mm512_setzero_ps();
  const __m512i zero = _mm512_setzero_si512();
  for (int b = 0; b < nb; ++b) {
    __m512i xv[NX];
    float xd[NX];
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      const ActBlock& xr = x[j * xb + b];
      // The same activation block goes into both halves, so it meets both weight rows in one
      // instruction.
      xv[j] = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xr.qs)));
      xd[j] = xr.d;
    }
#pragma GCC unroll 8
    for (int p = 0; p < 2; ++p) {
      const uint8_t* b0 = w + std::size_t(2 * p) * row_bytes + std::size_t(b) * 34;
      const uint8_t* b1 = b0 + row_bytes;
      uint16_t d0, d1;
      std::memcpy(&d0, b0, 2);
      std::memcpy(&d1, b1, 2);
      const float wd0 = _cvtsh_ss(d0), wd1 = _cvtsh_ss(d1);
      const __m512i wv = _mm512_inserti64x4(
          _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b0 + 2))),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1 + 2)), 1);
      // AVX-512 has no byte sign instruction, so the negative weights are collected in a mask and
      // the matching activations are subtracted from zero.
      const __mmask64 neg = _mm512_movepi8_mask(wv);
      const __m512i aw = _mm512_abs_epi8(wv);
#pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        // dpbusd adds four products straight into each 32-bit lane, without 16-bit saturation on
        // the way. It starts from zero for each block because every block has its own scale,
        // applied before the sums can be combined.
        const __m512i prod = _mm512_dpbusd_epi32(zero, aw, _mm512_mask_sub_epi8(xv[j], neg, zero, xv[j]));
        // The low half is scaled for the first row's block and the high half for the second's, as
        // two rows have separate scales.
        const __m512 scale = _mm512_insertf32x8(_mm512_set1_ps(wd0 * xd[j]), _mm256_set1_ps(wd1 * xd[j]), 1);
        acc[p][j] = _mm512_fmadd_ps(scale, _mm512_cvtepi32_ps(prod), acc[p][j]);
      }
    }
  }
#pragma GCC unroll 8
  for (int p = 0; p < 2; ++p)
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      // The halves are summed separately and land in neighbouring outputs: p = 1 writes weight
      // rows 2 and 3.
      y[j * ldy + 2 * p] = hsum(_mm512_castps512_ps256(acc[p][j]));
      y[j * ldy + 2 * p + 1] = hsum(_mm512_extractf32x8_ps(acc[p][j], 1));
    }
}

KIV_VNNI void tile_q8_0_vnni(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw == 4) {
    switch (nx) {
      case 1: return tile_q8_0_vnni512<1>(w, row_bytes, x, xb, nb, y, ldy);
      case 2: return tile_q8_0_vnni512<2>(w, row_bytes, x, xb, nb, y, ldy);
      case 3: return tile_q8_0_vnni512<3>(w, row_bytes, x, xb, nb, y, ldy);
      case 4: return tile_q8_0_vnni512<4>(w, row_bytes, x, xb, nb, y, ldy);
      default: break;
    }
  }
  // Reached for fewer than four weight rows or an activation count outside 1 to 4.
  tile_q8_0_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
}

template <int NX>
KIV_VNNI void tile_q5_1_vnni_n(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                               float* y, std::size_t ldy) {
  __m256 acc[4][NX];
  float sm[4][NX] = {};
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  for (int b = 0; b < nb; ++b) {
    __m256i xv[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) xv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[j * xb + b].qs));
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 24;
      uint16_t dh, mh;
      std::memcpy(&dh, blk, 2);
      std::memcpy(&mh, blk + 2, 2);
      const float wd = _cvtsh_ss(dh), wm = _cvtsh_ss(mh);
      const __m256i q = unpack_q5(blk);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        // The unpacked weights are unsigned as dpbusd requires, and one instruction replaces the
        // maddubs and madd pair of the AVX2 version with the same integer result.
        const __m256i p = _mm256_dpbusd_epi32(_mm256_setzero_si256(), q, xv[j]);
        acc[i][j] = _mm256_fmadd_ps(_mm256_set1_ps(wd * x[j * xb + b].d), _mm256_cvtepi32_ps(p), acc[i][j]);
        sm[i][j] = fused(wm, x[j * xb + b].s, sm[i][j]);
      }
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum(acc[i][j]) + sm[i][j];
}

KIV_VNNI void tile_q5_1_vnni(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw != 4) return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  switch (nx) {
    case 1: return tile_q5_1_vnni_n<1>(w, row_bytes, x, xb, nb, y, ldy);
    case 2: return tile_q5_1_vnni_n<2>(w, row_bytes, x, xb, nb, y, ldy);
    default: return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  }
}

KIV_AVX2 void f16_to_f32_avx2(const uint16_t* h, float* f, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(f + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i))));
  for (; i < n; ++i) f[i] = _cvtsh_ss(h[i]);
}

KIV_AVX2 void round_f16_avx2(float* x, std::size_t n) {
  std::size_t i = 0;
  // For n = 10 the first 8 values go through the vector path and the last 2 through round_f16. The
  // two must round alike, to nearest even, or a value's result would depend on its position.
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(x + i, _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT)));
  for (; i < n; ++i) x[i] = round_f16(x[i]);
}

#endif  // KIV_X86

using TileF = void (*)(const float*, std::size_t, int, const float*, std::size_t, int, int, float*, std::size_t);
using TileH = void (*)(const uint16_t*, std::size_t, int, const float*, std::size_t, int, int, float*, std::size_t);
using TileQ = void (*)(const uint8_t*, std::size_t, int, const ActBlock*, std::size_t, int, int, float*, std::size_t);

// One consistent set of kernels for a level. The tiles take up to four weight rows; the nx fields
// must match the widest block their tile has a template for, as a wider request falls back to
// portable code.
struct Kernels {
  TileF tile_f32;
  int nx_f32;  // activation rows the f32 tile takes at once
  TileH tile_f16;
  int nx_q8;  // activation rows the q8_0 tile takes at once (q5_1 always takes 2)
  TileQ tile_q8_0;
  TileQ tile_q5_1;
  void (*f16_to_f32)(const uint16_t*, float*, std::size_t);
  void (*round_f16)(float*, std::size_t);
  int level;
};

int best_level() {
#if !KIV_X86
  return 0;
#else
  // Makes the feature queries below valid even if this runs during static initialisation.
  __builtin_cpu_init();
#if defined(__clang__) && __clang_major__ < 15
  // clang 14 (the fuzz build) cannot ask for F16C; every AVX2 processor has it.
  const bool f16c = true;
#else
  const bool f16c = __builtin_cpu_supports("f16c");
#endif
  // The levels are nested: each one requires the features of the one below. So a processor can
  // also run any level under its best, and higher levels can borrow AVX2 kernels.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c;
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  const bool vnni = avx512 && __builtin_cpu_supports("avx512vnni");
  return vnni ? 3 : avx512 ? 2 : avx2 ? 1 : 0;
#endif
}

// The caller must have checked that the processor supports the level. Values outside 1 to 3 give
// the portable set, as does any level on targets other than x86.
Kernels kernels_for(int level) {
#if !KIV_X86
  level = 0;
#endif
  switch (level) {
#if KIV_X86
    case 3:
      return Kernels{tile_f32_avx512, 6, tile_f16_avx512, 4, tile_q8_0_vnni, tile_q5_1_vnni, f16_to_f32_avx2,
                     round_f16_avx2, 3};
    case 2:
      // Level 2 has AVX-512 tiles for f32 and f16 but shares the quantized tiles with level 1,
      // which is why nx_q8 is 2 here and 4 at level 3.
      return Kernels{tile_f32_avx512, 6, tile_f16_avx512, 2, tile_q8_0_avx2, tile_q5_1_avx2, f16_to_f32_avx2,
                     round_f16_avx2, 2};
    case 1:
      return Kernels{tile_f32_avx2, 3, tile_f16_avx2, 2, tile_q8_0_avx2, tile_q5_1_avx2, f16_to_f32_avx2,
                     round_f16_avx2, 1};
#endif
    default:
      return Kernels{tile_f32_ref, 1, tile_f16_ref, 2, tile_q8_0_ref, tile_q5_1_ref, f16_to_f32_ref, round_f16_ref,
                     0};
  }
}

Kernels& active_kernels() {
  // Detection runs once, on the first use. The reference is mutable so that select_kernels can
  // replace the whole table.
  static Kernels k = kernels_for(best_level());
  return k;
}

const Kernels& kernels() { return active_kernels(); }

// Activation quantization: 8-bit blocks of 32 with scale amax/127 (stored as f16) and, for
// q8_1, s = d * sum(q).
void quantize_act(const float* x, int64_t k, ActBlock* out) {
  // Works on whole blocks, so k must be a multiple of 32; any remainder would be left out.
  for (int64_t b = 0; b < k / 32; ++b) {
    const float* xb = x + b * 32;
    float amax = 0.0f;
    for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(xb[j]));
    const float d = amax / 127.0f;
    // An all-zero block gets a zero factor instead of a division by zero, so its values, scale and
    // sum are all 0. Otherwise amax = 2.54 gives d = 0.02 and id = 50, so 1.0 becomes 50 and -2.54
    // becomes -127.
    const float id = amax != 0.0f ? 127.0f / amax : 0.0f;
    int sum = 0;
    for (int j = 0; j < 32; ++j) {
#ifdef _WIN32
      // MinGW's nearbyintf goes through the x87 unit and dominates this loop; adding and taking
      // away 1.5 * 2^23 rounds to the nearest even integer the same way for |v| <= 127.
      const float v = xb[j] * id;
      const int q = int((v + 0x1.8p23f) - 0x1.8p23f);
#else
      const int q = int(std::nearbyint(xb[j] * id));
#endif
      // Scaling by the largest magnitude keeps q within -127 to 127. The AVX2 kernels depend on
      // -128 not occurring, both for negation and for their 16-bit sums.
      out[b].qs[j] = int8_t(q);
      sum += q;
    }
    // The scale is rounded last: the values and the sum below use the unrounded d. Deriving s from
    // the rounded scale would round twice and change bits.
    out[b].d = round_f16(d);
    out[b].s = round_f16(d * float(sum));
  }
}

}  // namespace

int simd_level() { return kernels().level; }

}  // namespace kiv::speech::detail

namespace kiv::speech {

bool select_kernels(SimdLevel level) {
  // Levels other than kBest are used directly as the numbers that kernels_for takes.
  const int want = level == SimdLevel::kBest ? detail::best_level() : int(level);
  // A level the processor lacks is refused and the current table stays as it was.
  if (want > detail::best_level()) return false;
  // The table is overwritten without a lock while matmul keeps a reference to it, so switching
  // must not overlap running work.
  detail::active_kernels() = detail::kernels_for(want);
  return true;
}

}  // namespace kiv::speech

namespace kiv::speech::detail {

void round_to_f16(float* x, std::size_t n) { kernels().round_f16(x, n); }

// Writes w.ne[0] floats to `out`. Quantized rows are read block by block, so their length must be
// a multiple of 32.
void dequantize_row(const Tensor& w, int64_t row, float* out) {
  const uint8_t* p = w.data + std::size_t(row) * w.row_bytes();
  const int64_t k = w.ne[0];
  switch (w.type) {
    case kF32: std::memcpy(out, p, std::size_t(k) * 4); break;
    case kF16: kernels().f16_to_f32(reinterpret_cast<const uint16_t*>(p), out, std::size_t(k)); break;
    case kQ8_0:
      for (int64_t b = 0; b < k / 32; ++b, p += 34) {
        uint16_t dh;
        std::memcpy(&dh, p, 2);
        const float d = f16_to_f32(dh);
        // The data is held as unsigned bytes, so the cast restores the sign: 0xFB is -5, not 251.
        for (int j = 0; j < 32; ++j) out[b * 32 + j] = d * float(int8_t(p[2 + j]));
      }
      break;
    case kQ5_1:
      for (int64_t b = 0; b < k / 32; ++b, p += 24) {
        uint16_t dh, mh;
        uint32_t qh;
        std::memcpy(&dh, p, 2);
        std::memcpy(&mh, p + 2, 2);
        std::memcpy(&qh, p + 4, 4);
        const float d = f16_to_f32(dh), m = f16_to_f32(mh);
        for (int j = 0; j < 16; ++j) {
          const int q0 = (p[8 + j] & 15) | (((qh >> j) & 1) << 4);
          const int q1 = (p[8 + j] >> 4) | (((qh >> (j + 16)) & 1) << 4);
          // With d = 0.5, m = -8 and q0 = 19 the weight comes back as 1.5.
          out[b * 32 + j] = d * float(q0) + m;
          out[b * 32 + j + 16] = d * float(q1) + m;
        }
      }
      break;
  }
}

// Fills y[j*n + i] with the dot product of weight row i and activation row j, for m activation
// rows of length k. Tasks split the weight rows and so write separate parts of y without locking.
// The path depends on type and m: f16 with few rows, f32/f16 in general, or quantized.
void matmul(Pool& pool, const Tensor& w, const float* x, int m, float* y) {
  const Kernels& ker = kernels();
  const int64_t n = w.rows(), k = w.ne[0];
  // Weight rows go in groups of four to suit the tiles; n = 10 makes 3 groups, the last with 2
  // rows.
  const int groups = int((n + 3) / 4);
  // Up to eight tasks per thread lets faster threads take more, and there is never a task without
  // a group.
  const int n_tasks = std::min(groups, pool.size() * 8);
  constexpr int kMB = 120;  // activation rows kept hot in cache per pass
  if (w.type == kF32 || w.type == kF16) {
    const float* xs = x;
    std::vector<float> xr;
    if (w.type == kF16) {
      // The input is const, so rounding happens on a copy. It is finished before the tasks start
      // and they only read it.
      xr.assign(x, x + std::size_t(m) * k);
      ker.round_f16(xr.data(), xr.size());
      xs = xr.data();
    }
    // With so few activation rows the converted weights would hardly be reused, so they are
    // widened in registers instead of going through the panel.
    if (w.type == kF16 && m <= 3) {
      pool.run(n_tasks, [&](int t) {
        // Consecutive tasks share their boundary, so each group belongs to exactly one. With 100
        // groups and 32 tasks, task 0 takes groups 0-2 and task 1 takes 3-5. The 64-bit product
        // avoids overflow.
        const int g0 = int(int64_t(groups) * t / n_tasks), g1 = int(int64_t(groups) * (t + 1) / n_tasks);
        for (int g = g0; g < g1; ++g) {
          const int64_t r0 = int64_t(g) * 4;
          ker.tile_f16(reinterpret_cast<const uint16_t*>(w.data) + r0 * k, std::size_t(k), int(std::min<int64_t>(4, n - r0)),
                       xs, std::size_t(k), m, int(k), y + r0, std::size_t(n));
        }
      });
      return;
    }
    pool.run(n_tasks, [&](int t) {
      // The panel belongs to the thread running the task, not to the task, so its memory is reused
      // by later tasks and calls.
      std::vector<float>& panel = scratch().panel;
      panel.resize(std::size_t(4) * k);
      const int g0 = int(int64_t(groups) * t / n_tasks), g1 = int(int64_t(groups) * (t + 1) / n_tasks);
      // For m = 250 the passes cover 0-119, 120-239 and 240-249. 120 divides evenly by 6 and 3, so
      // only the last pass can end in a narrower tile.
      for (int mb = 0; mb < m; mb += kMB) {
        const int me = std::min(m, mb + kMB);
        for (int g = g0; g < g1; ++g) {
          const int64_t r0 = int64_t(g) * 4;
          const int nw = int(std::min<int64_t>(4, n - r0));
          const float* wp;
          if (w.type == kF16) {
            // The panel holds one group, so f16 rows are converted again in every pass; that cost
            // is spread over up to 120 activation rows.
            ker.f16_to_f32(reinterpret_cast<const uint16_t*>(w.data) + r0 * k, panel.data(), std::size_t(nw) * k);
            wp = panel.data();
          } else {
            wp = reinterpret_cast<const float*>(w.data) + r0 * k;
          }
          for (int j = mb; j < me; j += ker.nx_f32)
            ker.tile_f32(wp, std::size_t(k), nw, xs + std::size_t(j) * k, std::size_t(k), std::min(ker.nx_f32, me - j),
                         int(k), y + std::size_t(j) * n + r0, std::size_t(n));
        }
      }
    });
    return;
  }
  const int64_t nb = k / 32;
  std::vector<ActBlock> xq(std::size_t(m) * nb);
  // The activations are quantized once on the calling thread, and the workers share the blocks
  // read-only.
  for (int j = 0; j < m; ++j) quantize_act(x + std::size_t(j) * k, k, xq.data() + std::size_t(j) * nb);
  // f32 and f16 have already returned, and whatever is not q8_0 is treated as q5_1 here.
  const TileQ tile = w.type == kQ8_0 ? ker.tile_q8_0 : ker.tile_q5_1;
  const int nxq = w.type == kQ8_0 ? ker.nx_q8 : 2;
  const std::size_t rb = w.row_bytes();
  pool.run(n_tasks, [&](int t) {
    const int g0 = int(int64_t(groups) * t / n_tasks), g1 = int(int64_t(groups) * (t + 1) / n_tasks);
    for (int mb = 0; mb < m; mb += kMB) {
      const int me = std::min(m, mb + kMB);
      for (int g = g0; g < g1; ++g) {
        const int64_t r0 = int64_t(g) * 4;
        const int nw = int(std::min<int64_t>(4, n - r0));
        for (int j = mb; j < me; j += nxq)
          tile(w.data + r0 * rb, rb, nw, xq.data() + std::size_t(j) * nb, std::size_t(nb), std::min(nxq, me - j),
               int(nb), y + std::size_t(j) * n + r0, std::size_t(n));
      }
    }
  });
}

namespace {

const float* gelu_table() {
  // Built once, on the first call, with initialisation guarded by the language. The index is the
  // raw f16 bit pattern, so 65536 entries cover every possible input, including infinities and
  // NaNs.
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
      const float v = f16_to_f32(uint16_t(i));
      // The reference's compiler fuses the inner 1 + a*v*v into one multiply-add.
      const float inner = fused(0.044715f * v, v, 1.0f);
#ifdef _WIN32
      // The last bits of tanh can differ between C libraries, so Windows builds call the glibc
      // routine supplied with this code rather than their own.
      const float g = (0.5f * v) * (glibc::tanhf_fdlibm((0.79788456080286535587989211986876f * v) * inner) + 1.0f);
#else
      const float g = (0.5f * v) * (std::tanh((0.79788456080286535587989211986876f * v) * inner) + 1.0f);
#endif
      t[i] = round_f16(g);
    }
    return t;
  }();
  return table.data();
}

inline float gelu_one(const float* table, float v) {
  // Inputs from 10 upward come back unchanged and are not rounded to f16. NaN fails both
  // comparisons and goes to the table.
  if (v <= -10.0f) return 0.0f;
  if (v >= 10.0f) return v;
  return table[f32_to_f16(v)];
}

#if KIV_X86
KIV_AVX512 void gelu_avx512(const float* table, float* x, std::size_t n) {
  std::size_t i = 0;
  const __m512 lo = _mm512_set1_ps(-10.0f), hi = _mm512_set1_ps(10.0f);
  for (; i + 16 <= n; i += 16) {
    const __m512 v = _mm512_loadu_ps(x + i);
    // The 16-bit patterns are zero-extended, so negative inputs, whose top bit is set, give
    // indexes from 32768 up instead of negative ones.
    const __m512i idx = _mm512_cvtepu16_epi32(_mm512_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    __m512 g = _mm512_i32gather_ps(idx, table, 4);
    g = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, hi, _CMP_GE_OQ), g, v);
    // "Not less or equal, unordered" is true for NaN, so a NaN keeps its table value and only
    // inputs at or below -10 are zeroed. This matches gelu_one, which handles the tail.
    g = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, lo, _CMP_NLE_UQ), g);
    _mm512_storeu_ps(x + i, g);
  }
  for (; i < n; ++i) x[i] = gelu_one(table, x[i]);
}
#endif

}  // namespace

// GELU with the tanh approximation, looked up by the input's f16 value and stored as f16,
// as the reference evaluates it.
void gelu_inplace(float* x, std::size_t n) {
  const float* table = gelu_table();
#if KIV_X86
  // Levels 2 and 3 both include AVX-512. Level 1 uses the scalar loop, which gives the same
  // values.
  if (simd_level() >= 2) return gelu_avx512(table, x, n);
#endif
  for (std::size_t i = 0; i < n; ++i) x[i] = gelu_one(table, x[i]);
}

}  // namespace kiv::speech::detail
