// Prompt tokenizer. Text is split into words with the GPT-2 pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?[alpha]+| ?[digit]+| ?[^space alpha digit]+|\s+(?!\S)|\s+
// (ASCII classes, alternatives tried in order), then each word is cut greedily into the
// longest vocabulary entries from its start, which is how the reference tokenizes prompts.
#include <cctype>

#include "speech/internal.h"

namespace kiv::speech {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_other(unsigned char c) { return !is_space(c) && !is_alpha(c) && !is_digit(c); }

// Length of the word starting at text[i].
std::size_t word_length(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (s[i] == '\'') {
    for (std::string_view c : {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"})
      if (s.substr(i, c.size()) == c) return c.size();
  }
  auto run = [&](std::size_t from, bool (*cls)(unsigned char)) {
    std::size_t j = from;
    while (j < n && cls(static_cast<unsigned char>(s[j]))) ++j;
    return j - from;
  };
  for (bool (*cls)(unsigned char) : {is_alpha, is_digit, is_other}) {
    const std::size_t lead = s[i] == ' ' ? 1 : 0;
    if (lead && i + 1 < n) {
      const std::size_t r = run(i + 1, cls);
      if (r > 0) return 1 + r;
    }
    const std::size_t r = run(i, cls);
    if (r > 0) return r;
  }
  // whitespace: a run not followed by a non-space, else the run without its last character
  const std::size_t r = run(i, [](unsigned char c) { return is_space(c); });
  if (i + r == n || r == 1) return r;
  return r - 1;
}

}  // namespace

std::vector<int> tokenize(const Context& ctx, std::string_view text) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = word_length(text, i);
    const std::string word(text.substr(i, len));
    i += len;
    std::size_t a = 0;
    while (a < word.size()) {
      std::size_t b = word.size();
      for (; b > a; --b) {
        auto it = ctx.token_to_id.find(word.substr(a, b - a));
        if (it != ctx.token_to_id.end()) {
          out.push_back(it->second);
          break;
        }
      }
      a = b > a ? b : a + 1;  // a byte with no entry at all is skipped
    }
  }
  return out;
}

std::string token_text(const Context& ctx, int id) {
  if (id < 0 || std::size_t(id) >= ctx.id_to_token.size()) return {};
  return ctx.id_to_token[std::size_t(id)];
}

Vocab vocab_ids(const Context& ctx) { return ctx.vocab; }

}  // namespace kiv::speech
