// Reader for the legacy GGML whisper container, and the quantizer that rewrites it.
//
// Layout: magic "ggml" (0x67676d6c), 11 int32 hparams, mel filters (int32 n_mel, int32 n_fft,
// floats), vocab (int32 n, then n x {uint32 len, bytes}), then tensor records until the end:
// int32 n_dims, int32 name_len, int32 type, n_dims x int32 ne, name, raw data (no padding).
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "speech/internal.h"

namespace kiv::speech {

// Maps a model file read-only, checks its header and tensor records while walking them, and leaves
// a Context whose tensors point straight into the mapping. load_into runs the steps in a fixed
// order, map_file, parse_header, parse_tensors and, for load_model, bind, which turns tensor names
// into weight pointers; each step returns an empty string on success or the error text.
// quantize_model takes the same path without bind, then writes a new file row by row. The Context
// owns the mapping and releases it in this destructor, also after a failed load, so tensor data
// lives exactly as long as the Context.
Context::~Context() {
#ifdef _WIN32
  if (map != nullptr) UnmapViewOfFile(map);
#else
  if (map != nullptr) munmap(map, map_size);
#endif
}

namespace detail {

// Block types pack 32 values at a time: Q8_0 is a 2-byte scale plus 32 bytes (34), Q5_1 a scale, a
// minimum, 4 bytes of fifth bits and 16 bytes of nibbles (24). A row of 384 values is 12 blocks,
// so 408 or 288 bytes. The division drops a partial block, so callers must make sure that ne0 is a
// multiple of 32. An unknown type gives 0.
std::size_t type_row_bytes(int32_t type, int64_t ne0) {
  switch (type) {
    case kF32: return std::size_t(ne0) * 4;
    case kF16: return std::size_t(ne0) * 2;
    case kQ8_0: return std::size_t(ne0 / 32) * 34;
    case kQ5_1: return std::size_t(ne0 / 32) * 24;
    default: return 0;
  }
}

std::size_t Tensor::row_bytes() const { return type_row_bytes(type, ne[0]); }

namespace {

constexpr uint32_t kMagic = 0x67676d6cu;
constexpr int32_t kFftBins = 201;           // bins of the 400-point FFT the front end computes
constexpr int32_t kMaxSpecialTokens = 2000; // timestamps (1501) and control tokens

// Bounds-checked cursor over memory it does not own. off_ never passes n_, so n_ - off_ cannot
// wrap; comparing that difference with len also avoids the overflow that off_ + len could have
// with a huge len. A failed read or skip leaves the cursor where it was.
class Reader {
 public:
  Reader(const uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool read(void* dst, std::size_t len) {
    if (n_ - off_ < len) return false;
    std::memcpy(dst, p_ + off_, len);
    off_ += len;
    return true;
  }
  // Copies raw bytes in the host's byte order. Going through memcpy matters because names and
  // strings of any length leave later fields unaligned.
  template <class T>
  bool get(T& v) { return read(&v, sizeof v); }
  bool skip(std::size_t len) {
    if (n_ - off_ < len) return false;
    off_ += len;
    return true;
  }
  std::size_t offset() const { return off_; }
  std::size_t remaining() const { return n_ - off_; }
  bool at_end() const { return off_ == n_; }
  const uint8_t* here() const { return p_ + off_; }

 private:
  const uint8_t* p_;
  std::size_t n_;
  std::size_t off_ = 0;
};

std::string sys_error(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// Names of the special tokens beyond the file's vocabulary, as the reference shows them.
void add_special_tokens(Context& c) {
  // The loop starts at the current size, so each push_back lands at the index equal to its token
  // id. The order of the tests counts: ids above beg are timestamps, and the named tokens come
  // before the language range. With 51865 tokens, sot is 50258 and beg 50364, so 50259 becomes
  // [_LANG_0] and 50365 becomes [_TT_1].
  const int n_file = int(c.id_to_token.size());
  const Vocab& v = c.vocab;
  for (int i = n_file; i < c.hp.n_vocab; ++i) {
    std::string word;
    if (i > v.beg) word = "[_TT_" + std::to_string(i - v.beg) + "]";
    else if (i == v.eot) word = "[_EOT_]";
    else if (i == v.sot) word = "[_SOT_]";
    else if (i == v.translate) word = "[_TRANSLATE_]";
    else if (i == v.transcribe) word = "[_TRANSCRIBE_]";
    else if (i == v.solm) word = "[_SOLM_]";
    else if (i == v.prev) word = "[_PREV_]";
    else if (i == v.nosp) word = "[_NOSP_]";
    else if (i == v.no_timestamps) word = "[_NOT_]";
    else if (i == v.beg) word = "[_BEG_]";
    else if (i > v.sot && i <= v.sot + 99) word = "[_LANG_" + std::to_string(i - v.sot - 1) + "]";
    else word = "[_extra_token_" + std::to_string(i) + "]";
    c.id_to_token.push_back(word);
    c.token_to_id[word] = i;
  }
}

}  // namespace

// Parses everything up to the tensors. Shared by the loader and the quantizer.
std::string parse_header(Context& c, Reader& r) {
  uint32_t magic = 0;
  if (!r.get(magic)) return "truncated file (no magic)";
  if (magic != kMagic) return "wrong magic (not a GGML whisper model file)";
  // Fills the whole struct in one copy, so Hparams must keep the file's field order and size.
  if (!r.read(&c.hp, sizeof c.hp)) return "truncated file (hyperparameters)";
  const Hparams& hp = c.hp;
  // Every value is checked against what the kernels compute before anything is sized by it:
  // the FFT is 400 points (201 bins), the encoder hears at most 30 s (1500 positions), and the
  // decoder needs room for the prompt and a few tokens.
  struct Range { const char* name; int32_t value, lo, hi; };
  const Range ranges[] = {
      {"n_vocab", hp.n_vocab, 50364, 1000000},     {"n_audio_ctx", hp.n_audio_ctx, 1, 1500},
      {"n_audio_state", hp.n_audio_state, 1, 16384}, {"n_audio_head", hp.n_audio_head, 1, 1024},
      {"n_audio_layer", hp.n_audio_layer, 1, 64},   {"n_text_ctx", hp.n_text_ctx, 16, 4096},
      {"n_text_state", hp.n_text_state, 1, 16384},  {"n_text_head", hp.n_text_head, 1, 1024},
      {"n_text_layer", hp.n_text_layer, 1, 64},     {"n_mels", hp.n_mels, 1, 1024},
  };
  for (const Range& f : ranges)
    if (f.value < f.lo || f.value > f.hi)
      return "invalid hyperparameter " + std::string(f.name) + " = " + std::to_string(f.value) + " (must be " +
             std::to_string(f.lo) + " to " + std::to_string(f.hi) + ")";
  // The range check has already made both head counts at least 1, so neither remainder divides by
  // zero.
  if (hp.n_audio_state % hp.n_audio_head != 0) return "invalid hyperparameter n_audio_head (does not divide n_audio_state)";
  if (hp.n_text_state % hp.n_text_head != 0) return "invalid hyperparameter n_text_head (does not divide n_text_state)";
  // bind uses one width S for encoder and decoder alike, so the two must agree.
  if (hp.n_audio_state != hp.n_text_state) return "invalid hyperparameter n_text_state (differs from n_audio_state)";
  int32_t n_mel = 0, n_fft = 0;
  if (!r.get(n_mel) || !r.get(n_fft)) return "truncated file (mel filters)";
  if (n_mel != hp.n_mels) return "invalid mel filter size n_mel = " + std::to_string(n_mel) + " (differs from n_mels)";
  if (n_fft <= 0 || n_fft > kFftBins)
    return "invalid mel filter size n_fft = " + std::to_string(n_fft) + " (must be 1 to " + std::to_string(kFftBins) + ")";
  // At most 1024 x 201 x 4 = 823296 bytes after the checks above, so the product cannot overflow.
  // It is compared with what is left in the file before the buffer is sized.
  const std::size_t filter_bytes = std::size_t(n_mel) * std::size_t(n_fft) * 4;
  if (filter_bytes > r.remaining()) return "truncated file (mel filters)";
  c.n_fft_bins = n_fft;
  c.filters.resize(std::size_t(n_mel) * n_fft);
  if (!r.read(c.filters.data(), c.filters.size() * 4)) return "truncated file (mel filters)";
  int32_t n_vocab_file = 0;
  if (!r.get(n_vocab_file)) return "truncated file (vocabulary)";
  // Every entry takes at least its 4-byte length; the special tokens past the file's entries are
  // the timestamps and control tokens, never more than a couple of thousand.
  if (n_vocab_file < 0 || n_vocab_file > hp.n_vocab || hp.n_vocab - n_vocab_file > kMaxSpecialTokens)
    return "invalid vocabulary size " + std::to_string(n_vocab_file) + " (of n_vocab " + std::to_string(hp.n_vocab) + ")";
  if (std::size_t(n_vocab_file) * 4 > r.remaining())
    return "truncated file (vocabulary of " + std::to_string(n_vocab_file) + " entries)";
  c.id_to_token.reserve(hp.n_vocab);
  for (int32_t i = 0; i < n_vocab_file; ++i) {
    uint32_t len = 0;
    if (!r.get(len)) return "truncated file (vocabulary)";
    // Checked before the string is allocated, otherwise a corrupt length could ask for up to 4 GB.
    // A length of 0 is accepted and gives an empty word.
    if (len > r.remaining())
      return "truncated file (vocabulary entry " + std::to_string(i) + " claims " + std::to_string(len) + " bytes, " +
             std::to_string(r.remaining()) + " left)";
    std::string word(len, '\0');
    if (!r.read(word.data(), len)) return "truncated file (vocabulary)";
    // The map entry is made first because the next line moves the word away. If the file repeats a
    // word, the later id wins here while id_to_token keeps both.
    c.token_to_id[word] = i;
    c.id_to_token.push_back(std::move(word));
  }
  c.multilingual = hp.n_vocab >= 51865;
  Vocab& v = c.vocab;
  v.n_vocab = hp.n_vocab;
  v.eot = 50256;
  v.sot = 50257;
  v.translate = 50357;
  v.transcribe = 50358;
  v.solm = 50359;
  v.prev = 50360;
  v.nosp = 50361;
  v.no_timestamps = 50362;
  v.beg = 50363;
  // Multilingual files have one more token before eot, so every id moves up by 1; tokens after the
  // languages also move by the number of added languages. For n_vocab 51866, extra is 1: sot
  // becomes 50258, translate 50359 and beg 50365. beg thus stays 1501 below n_vocab.
  if (c.multilingual) {
    const int extra = hp.n_vocab - 51865;  // languages added by newer multilingual models
    v.eot += 1; v.sot += 1;
    v.translate += 1 + extra; v.transcribe += 1 + extra; v.solm += 1 + extra; v.prev += 1 + extra;
    v.nosp += 1 + extra; v.no_timestamps += 1 + extra; v.beg += 1 + extra;
  }
  if (v.beg >= hp.n_vocab) return "invalid vocabulary size";
  add_special_tokens(c);
  return {};
}

namespace {

struct Expect {
  const char* suffix;
  int n_dims;
  int64_t ne0, ne1, ne2;
};

// Prints just the first n_dims sizes, so a bias of the wrong length shows as "384" against an
// expected "512x1".
std::string shape_text(const Tensor& t) {
  std::string s;
  for (int i = 0; i < t.n_dims; ++i) s += (i ? "x" : "") + std::to_string(t.ne[i]);
  return s;
}

// Looks up every tensor the model needs, checks its shape and type, and stores pointers to it.
// Lookups go on after a failure and leave null pointers behind; err keeps the first message. The
// pointers refer to elements of c.tensors, so that vector must not grow or be reordered
// afterwards.
std::string bind(Context& c) {
  const Hparams& hp = c.hp;
  const int64_t S = hp.n_audio_state, V = hp.n_vocab;
  std::string err;
  // ne0 is the row length, which for a weight matrix is its input width. 1-D parameters are asked
  // for with ne1 = 1.
  auto get = [&](const std::string& name, int64_t ne0, int64_t ne1, int64_t ne2 = 1) -> const Tensor* {
    auto it = c.by_name.find(name);
    if (it == c.by_name.end()) {
      if (err.empty()) err = "missing tensor '" + name + "'";
      return nullptr;
    }
    const Tensor& t = c.tensors[it->second];
    if (t.ne[0] != ne0 || t.ne[1] != ne1 || t.ne[2] != ne2) {
      if (err.empty()) err = "tensor '" + name + "' has shape " + shape_text(t) + ", expected " +
                             std::to_string(ne0) + "x" + std::to_string(ne1) +
                             (ne2 != 1 ? "x" + std::to_string(ne2) : "");
      return nullptr;
    }
    return &t;
  };
  // Four S x S projections with biases on query, value and output; the key has none. The layer
  // norm prefix is passed separately because it is a sibling name, such as
  // encoder.blocks.0.attn_ln next to encoder.blocks.0.attn.
  auto attn = [&](const std::string& p, const std::string& ln) {
    AttnWeights a{};
    a.q_w = get(p + ".query.weight", S, S);
    a.q_b = get(p + ".query.bias", S, 1);
    a.k_w = get(p + ".key.weight", S, S);
    a.v_w = get(p + ".value.weight", S, S);
    a.v_b = get(p + ".value.bias", S, 1);
    a.o_w = get(p + ".out.weight", S, S);
    a.o_b = get(p + ".out.bias", S, 1);
    a.ln_w = get(ln + ".weight", S, 1);
    a.ln_b = get(ln + ".bias", S, 1);
    return a;
  };
  // The hidden layer is four times the model width: with S = 384, fc1 maps 384 to 1536 values and
  // fc2 maps them back.
  auto mlp = [&](Layer& l, const std::string& p) {
    l.mlp_ln_w = get(p + ".mlp_ln.weight", S, 1);
    l.mlp_ln_b = get(p + ".mlp_ln.bias", S, 1);
    l.fc1_w = get(p + ".mlp.0.weight", S, 4 * S);
    l.fc1_b = get(p + ".mlp.0.bias", 4 * S, 1);
    l.fc2_w = get(p + ".mlp.2.weight", 4 * S, S);
    l.fc2_b = get(p + ".mlp.2.bias", S, 1);
  };
  c.e_pos = get("encoder.positional_embedding", S, hp.n_audio_ctx);
  // Convolution weights are taps x input channels x output channels. Their biases are stored as
  // 2-D 1 x S tensors, unlike the other biases, so the expected sizes are swapped.
  c.conv1_w = get("encoder.conv1.weight", 3, hp.n_mels, S);
  c.conv1_b = get("encoder.conv1.bias", 1, S);
  c.conv2_w = get("encoder.conv2.weight", 3, S, S);
  c.conv2_b = get("encoder.conv2.bias", 1, S);
  c.e_ln_w = get("encoder.ln_post.weight", S, 1);
  c.e_ln_b = get("encoder.ln_post.bias", S, 1);
  c.e_layers.resize(hp.n_audio_layer);
  for (int i = 0; i < hp.n_audio_layer; ++i) {
    const std::string p = "encoder.blocks." + std::to_string(i);
    c.e_layers[i].attn = attn(p + ".attn", p + ".attn_ln");
    mlp(c.e_layers[i], p);
  }
  c.d_pos = get("decoder.positional_embedding", S, hp.n_text_ctx);
  // One row of S values per token id. The decoder reads single rows as embeddings and multiplies
  // by the whole matrix to get logits, so this one tensor serves both ends.
  c.tok_emb = get("decoder.token_embedding.weight", S, V);
  c.d_ln_w = get("decoder.ln.weight", S, 1);
  c.d_ln_b = get("decoder.ln.bias", S, 1);
  c.d_layers.resize(hp.n_text_layer);
  for (int i = 0; i < hp.n_text_layer; ++i) {
    const std::string p = "decoder.blocks." + std::to_string(i);
    c.d_layers[i].attn = attn(p + ".attn", p + ".attn_ln");
    c.d_layers[i].cross = attn(p + ".cross_attn", p + ".cross_attn_ln");
    mlp(c.d_layers[i], p);
  }
  // Must return before the type checks, which dereference the pointers that a failed lookup leaves
  // null.
  if (!err.empty()) return err;
  // Kernels read 1-D parameters, positions and conv weights in these types only.
  auto want = [&](const Tensor* t, std::initializer_list<int32_t> ok) {
    for (int32_t ty : ok) if (t->type == ty) return true;
    if (err.empty()) err = "tensor '" + t->name + "' has unsupported type " + std::to_string(t->type);
    return false;
  };
  // Covers every 1-D tensor in the file, bound or not. The tensors named below have two or three
  // dimensions, so this loop does not reach them.
  for (const Tensor& t : c.tensors) {
    if (t.n_dims == 1) want(&t, {kF32});
  }
  want(c.e_pos, {kF32}); want(c.d_pos, {kF32});
  want(c.conv1_b, {kF32}); want(c.conv2_b, {kF32});
  want(c.conv1_w, {kF32, kF16}); want(c.conv2_w, {kF32, kF16});
  return err;
}

// The file holds no tensor count: records follow each other until the last byte, so stray bytes
// after the last record are read as another header and normally fail. Weights are not copied; each
// Tensor records where its data lies in the mapping.
std::string parse_tensors(Context& c, Reader& r) {
  while (!r.at_end()) {
    int32_t n_dims = 0, name_len = 0, type = 0;
    if (!r.get(n_dims) || !r.get(name_len) || !r.get(type)) return "truncated file (tensor header)";
    // Limits name_len before the name is sized by it, and n_dims before it indexes ne.
    if (n_dims < 1 || n_dims > 3 || name_len <= 0 || name_len > 256) return "corrupt tensor header";
    Tensor t;
    t.n_dims = n_dims;
    for (int i = 0; i < n_dims; ++i) {
      int32_t ne = 0;
      if (!r.get(ne)) return "truncated file (tensor header)";
      if (ne <= 0) return "corrupt tensor header";
      t.ne[i] = ne;
    }
    t.name.resize(name_len);
    if (!r.read(t.name.data(), name_len)) return "truncated file (tensor header)";
    if (type != kF32 && type != kF16 && type != kQ8_0 && type != kQ5_1)
      return "tensor '" + t.name + "' has unknown type " + std::to_string(type);
    // Must come before row_bytes, which would silently drop a partial block: a row of 80 values
    // would count as 2 blocks and lose 16 values.
    if ((type == kQ8_0 || type == kQ5_1) && t.ne[0] % 32 != 0)
      return "tensor '" + t.name + "' cannot be block-quantized with row length " + std::to_string(t.ne[0]);
    t.type = type;
    // Three sizes of up to 2^31 - 1 can multiply past 64 bits. A wrapped nbytes could be small
    // enough to pass the bounds check in skip, so overflow is caught here.
    std::size_t rows = 0;
    if (__builtin_mul_overflow(std::size_t(t.ne[1]), std::size_t(t.ne[2]), &rows) ||
        __builtin_mul_overflow(t.row_bytes(), rows, &t.nbytes))
      return "corrupt tensor header (tensor '" + t.name + "' is impossibly large)";
    // The address is taken before skip moves the cursor; skip then proves that all nbytes lie
    // inside the file.
    t.data = r.here();
    if (!r.skip(t.nbytes)) return "truncated file (data of tensor '" + t.name + "')";
    if (c.by_name.count(t.name)) return "duplicate tensor '" + t.name + "'";
    // The size before push_back is the new element's index. An index is stored, not a pointer,
    // because the vector reallocates as it grows. The name is used here before the tensor is
    // moved.
    c.by_name[t.name] = c.tensors.size();
    c.tensors.push_back(std::move(t));
  }
  return {};
}

// Maps a file read-only; pages are shared with the page cache, so weights stay in their
// stored type and are not copied.
#ifdef _WIN32
// Paths are UTF-8 text; Windows opens them through the wide API so that any user name works.
std::string win_error(const std::string& what, const std::string& path) {
  // Read first, since later system calls may replace the thread's last error.
  const DWORD code = GetLastError();
  char buf[512] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) buf[--n] = 0;
  // Falls back to the bare number when the system has no text for the code.
  return what + " '" + path + "': " + (n ? std::string(buf) : "error " + std::to_string(code));
}

std::string map_file(const std::string& path, void*& map, std::size_t& size) {
  // The first call only measures, the second converts. The byte count is passed explicitly, so no
  // terminator is counted; wstring supplies its own.
  const int wn = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
  std::wstring wpath(std::size_t(wn), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wpath.data(), wn);
  HANDLE file = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win_error("cannot open model file", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    std::string e = win_error("cannot read model file", path);
    CloseHandle(file);
    return e;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(file);
    return "model file '" + path + "' is not a regular file";
  }
  // Windows reports the 64-bit size as two 32-bit halves.
  size = (std::size_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // An empty file cannot be mapped, so it gets its own message here.
  if (size == 0) {
    CloseHandle(file);
    return "truncated file (empty)";
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  // The mapping object holds its own reference to the file, so the handle can go at once, whether
  // or not the mapping succeeded.
  CloseHandle(file);
  if (!mapping) return win_error("cannot map model file", path);
  map = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (!map) return win_error("cannot map model file", path);
  return {};
}
#else
std::string map_file(const std::string& path, void*& map, std::size_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sys_error("cannot open model file", path);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // The message is built before close, which may overwrite errno.
    std::string e = sys_error("cannot read model file", path);
    ::close(fd);
    return e;
  }
  // Opening a directory for reading succeeds on POSIX systems, so the file kind has to be tested
  // separately.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return "model file '" + path + "' is not a regular file";
  }
  size = std::size_t(st.st_size);
  // mmap rejects a length of 0, so an empty file is reported here instead.
  if (size == 0) {
    ::close(fd);
    return "truncated file (empty)";
  }
  map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    // MAP_FAILED is not a null pointer. Without this reset the Context destructor would try to
    // unmap it.
    map = nullptr;
    return sys_error("cannot map model file", path);
  }
  return {};
}
#endif

}  // namespace

// Stops at the first error. Whatever step fails, c may already hold the mapping, and its
// destructor releases it. With bind_tensors false the layer pointers stay unset and neither the
// set of tensors nor their shapes are checked against the model, so such a Context is not fit for
// encode or decode.
std::string load_into(Context& c, const std::string& path, bool bind_tensors) {
  std::string err = map_file(path, c.map, c.map_size);
  if (!err.empty()) return err;
  Reader r(static_cast<const uint8_t*>(c.map), c.map_size);
  err = parse_header(c, r);
  if (err.empty()) err = parse_tensors(c, r);
  if (err.empty() && bind_tensors) err = bind(c);
  return err;
}

}  // namespace detail

LoadResult load_model(const std::string& path, const ContextParams& params) {
  auto c = std::make_shared<Context>();
  c->params = params;
  if (c->params.threads < 1) c->params.threads = 1;
  std::string err = detail::load_into(*c, path, true);
  // Returning drops the last reference to the Context, which also unmaps the file.
  if (!err.empty()) return {nullptr, err};
  return {std::move(c), {}};
}

// ---- quantizer ----
namespace detail {
namespace {

// Each block stores a half-precision scale d and 32 signed bytes; a value is read back as code x
// d. The largest magnitude maps to 127: with amax = 2.54, d is 0.02 and 1.0 becomes 50. n must be
// a multiple of 32, as leftover values are not written.
void quantize_q8_0(const float* x, int64_t n, uint8_t* out) {
  for (int64_t b = 0; b < n / 32; ++b, x += 32, out += 34) {
    float amax = 0.0f;
    for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(x[j]));
    const float d = amax / 127.0f;
    // A block of zeros has d = 0; an inverse of 0 turns every code into 0 instead of dividing by
    // zero.
    const float id = d != 0.0f ? 1.0f / d : 0.0f;
    const uint16_t dh = f32_to_f16(d);
    std::memcpy(out, &dh, 2);
    // The cast goes through int8_t so that negative codes keep their two's complement byte, -1
    // being stored as 255.
    for (int j = 0; j < 32; ++j) out[2 + j] = uint8_t(int8_t(std::roundf(x[j] * id)));
  }
}

void quantize_q5_1(const float* x, int64_t n, uint8_t* out) {
  for (int64_t b = 0; b < n / 32; ++b, x += 32, out += 24) {
    float mn = FLT_MAX, mx = -FLT_MAX;
    for (int j = 0; j < 32; ++j) {
      mn = std::min(mn, x[j]);
      mx = std::max(mx, x[j]);
    }
    // Five bits give codes 0 to 31, hence 31 steps between minimum and maximum. If all 32 values
    // are equal, d and the codes are 0 and the minimum alone carries the value.
    const float d = (mx - mn) / 31.0f;
    const float id = d != 0.0f ? 1.0f / d : 0.0f;
    const uint16_t dh = f32_to_f16(d), mh = f32_to_f16(mn);
    std::memcpy(out, &dh, 2);
    std::memcpy(out + 2, &mh, 2);
    uint32_t qh = 0;
    for (int j = 0; j < 16; ++j) {
      // x - mn is not negative, so adding 0.5 and truncating rounds to the nearest code.
      const uint8_t q0 = uint8_t((x[j] - mn) * id + 0.5f);
      const uint8_t q1 = uint8_t((x[j + 16] - mn) * id + 0.5f);
      // Values j and j + 16 share a byte, the first in the low nibble. Their fifth bits go to bits
      // j and j + 16 of qh.
      out[8 + j] = uint8_t((q0 & 15) | ((q1 & 15) << 4));
      qh |= uint32_t((q0 >> 4) & 1) << j;
      qh |= uint32_t((q1 >> 4) & 1) << (j + 16);
    }
    // Written out byte by byte, lowest first, so the layout does not depend on the host's byte
    // order.
    const uint8_t qb[4] = {uint8_t(qh), uint8_t(qh >> 8), uint8_t(qh >> 16), uint8_t(qh >> 24)};
    std::memcpy(out + 4, qb, 4);
  }
}

// Picks 2-D weight matrices. The four names are 2-D too, but bind accepts them only as F32, so a
// quantized copy would no longer load. Convolution weights are 3-D and drop out by the first test.
bool quantizable(const Tensor& t) {
  return t.n_dims == 2 && t.name != "encoder.conv1.bias" && t.name != "encoder.conv2.bias" &&
         t.name != "encoder.positional_embedding" && t.name != "decoder.positional_embedding";
}

}  // namespace
}  // namespace detail

// Loads the input, copies its header with a new ftype, then writes the tensors in their original
// order, re-encoding those that qualify and copying the rest byte for byte.
Status quantize_model(const std::string& in_path, const std::string& out_path, std::string_view type) {
  using namespace detail;
  int32_t qtype;
  int32_t ftype;
  if (type == "q8_0") { qtype = kQ8_0; ftype = 2007; }
  else if (type == "q5_1") { qtype = kQ5_1; ftype = 2009; }
  else return {false, "unknown quantization type '" + std::string(type) + "' (use q8_0 or q5_1)"};
  Context c;
  std::string err = load_into(c, in_path, false);
  if (!err.empty()) return {false, err};
  // Header bytes are copied as they are, only the ftype field changes.
  const std::size_t header_end = c.tensors.empty()
      ? c.map_size
      : std::size_t(c.tensors.front().data - static_cast<const uint8_t*>(c.map)) -
            (12 + 4 * c.tensors.front().n_dims + c.tensors.front().name.size());
  // Opened only after the input has parsed, so a bad input or type name leaves no output behind.
  std::FILE* f = std::fopen(out_path.c_str(), "wb");
  if (f == nullptr) return {false, "cannot create '" + out_path + "': " + std::strerror(errno)};
  // header_end steps back from the first tensor's data over its own record header: three int32 (12
  // bytes), 4 bytes per dimension, and the name. For a 2-D tensor with a 28-character name that is
  // 48 bytes.
  std::vector<uint8_t> head(static_cast<const uint8_t*>(c.map), static_cast<const uint8_t*>(c.map) + header_end);
  // ftype is the eleventh hyperparameter, after the 4-byte magic and ten int32 values, at byte 44.
  std::memcpy(head.data() + 4 + 10 * 4, &ftype, 4);
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  std::vector<float> row;
  std::vector<uint8_t> out;
  for (const Tensor& t : c.tensors) {
    if (!ok) break;
    // Tensors that are already quantized, or whose rows are not whole blocks of 32, keep their
    // type and bytes.
    const bool q = quantizable(t) && (t.type == kF16 || t.type == kF32) && t.ne[0] % 32 == 0;
    const int32_t new_type = q ? qtype : t.type;
    const int32_t name_len = int32_t(t.name.size());
    // Same field order as parse_tensors reads: n_dims, name length, type. Once ok is false the &&
    // chain skips all further writes.
    ok = ok && std::fwrite(&t.n_dims, 4, 1, f) == 1 && std::fwrite(&name_len, 4, 1, f) == 1 &&
         std::fwrite(&new_type, 4, 1, f) == 1;
    for (int i = 0; i < t.n_dims && ok; ++i) {
      const int32_t ne = int32_t(t.ne[i]);
      ok = std::fwrite(&ne, 4, 1, f) == 1;
    }
    ok = ok && std::fwrite(t.name.data(), 1, t.name.size(), f) == t.name.size();
    if (!q) {
      ok = ok && std::fwrite(t.data, 1, t.nbytes, f) == t.nbytes;
      continue;
    }
    // One row is held at a time, so the extra memory stays at a single row however large the
    // tensor is.
    row.resize(t.ne[0]);
    out.resize(type_row_bytes(qtype, t.ne[0]));
    for (int64_t r = 0; r < t.rows() && ok; ++r) {
      // F16 and F32 input both become floats here, so the quantizers need only one input type.
      dequantize_row(t, r, row.data());
      if (qtype == kQ8_0) quantize_q8_0(row.data(), t.ne[0], out.data());
      else quantize_q5_1(row.data(), t.ne[0], out.data());
      ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    }
  }
  // fclose flushes buffered data, so a full disk may show up only here; its result counts like any
  // other write.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    // Removes the partial file so that it cannot be taken for a finished model. The file is closed
    // first, since Windows does not normally delete an open one.
    std::remove(out_path.c_str());
    return {false, "cannot write '" + out_path + "'"};
  }
  return {};
}

}  // namespace kiv::speech
