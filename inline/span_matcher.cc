#include "inline/span_matcher.h"

#include <bitset>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ascii.h"

namespace pagepack {
namespace {

constexpr size_t kMany = std::numeric_limits<size_t>::max();
// A group bound that was never set: the group took no part.
constexpr size_t kUnset = std::numeric_limits<size_t>::max();
// Steps every span may take whatever its length, so that short spans with
// a few alternatives never give up.
constexpr size_t kBaseSteps = 256;

using CharSet = std::bitset<256>;

struct Item {
  enum class Kind { kLiteral, kRepeat, kGroup };
  Kind kind = Kind::kLiteral;
  std::string literal;  // kLiteral: bytes that must stand next, never empty
  CharSet set;          // kRepeat: each repetition is one of these bytes
  size_t min = 1;       // kRepeat: at least this many repetitions
  size_t max = 1;       // kRepeat: at most this many
  bool lazy = false;    // kRepeat: fewest repetitions tried first
  std::vector<int> alternatives;  // kGroup: sequences, tried in this order
  int capture = -1;               // kGroup: the group's number, or -1
};

bool IsQuantifier(char c) { return c == '*' || c == '+' || c == '?'; }

// Many places are tested at once for the literal's first, second and last
// byte, so that a first byte as frequent as "<" in a page costs little;
// what passes that test is compared whole.
#if defined(__x86_64__)
// Tests 32 places at a time from `i`. True when the literal is found, at
// `i`; false when the places left are too few for a block, from `i` on.
__attribute__((target("avx2"))) bool FindLiteralWide(const char* base,
                                                     size_t& i,
                                                     size_t last_start,
                                                     std::string_view literal) {
  const size_t k = literal.size();
  const __m256i first = _mm256_set1_epi8(literal[0]);
  const __m256i second = _mm256_set1_epi8(literal[1]);
  const __m256i last = _mm256_set1_epi8(literal[k - 1]);
  for (; i + 31 <= last_start; i += 32) {
    const auto* at = reinterpret_cast<const __m256i*>(base + i);
    const __m256i a = _mm256_loadu_si256(at);
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + 1));
    const __m256i c =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + k - 1));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, first),
                                          _mm256_cmpeq_epi8(b, second)),
                         _mm256_cmpeq_epi8(c, last))));
    while (mask != 0) {
      const size_t found = i + static_cast<size_t>(__builtin_ctz(mask));
      if (memcmp(base + found, literal.data(), k) == 0) {
        i = found;
        return true;
      }
      mask &= mask - 1;
    }
  }
  return false;
}
#endif

}  // namespace

struct SpanMatcher::Sequence {
  std::vector<Item> items;
  // For each i up to items.size(): the bytes a match of items[i..] can
  // begin with, and whether items[i..] can match an empty text.
  std::vector<CharSet> first;
  std::vector<bool> nullable;
  // For each i up to items.size(): the bytes that the rest of the whole
  // pattern after items[..i) can begin with, through the ends of the groups
  // around this sequence; and whether that rest can match an empty text,
  // which it then does only at the end of the span.
  std::vector<CharSet> follow;
  std::vector<bool> follow_empty;
};

// Reads the pattern into sequences_, by recursive descent. Everything it
// does not know is refused, so that what it accepts means what it means to
// the engine.
class SpanMatcher::Parser {
 public:
  Parser(std::string_view pattern, SpanMatcher& matcher)
      : pattern_(pattern), matcher_(matcher) {}

  bool Parse() {
    matcher_.sequences_.emplace_back();
    Item root;
    root.kind = Item::Kind::kGroup;
    root.capture = 0;
    if (!ParseAlternatives(root.alternatives)) return false;
    if (at_ != pattern_.size()) return false;
    matcher_.sequences_[0].items.push_back(std::move(root));
    return true;
  }

 private:
  char Peek(size_t ahead = 0) const {
    return at_ + ahead < pattern_.size() ? pattern_[at_ + ahead] : '\0';
  }
  bool AtEnd() const { return at_ >= pattern_.size(); }

  bool ParseAlternatives(std::vector<int>& alternatives) {
    for (;;) {
      const int sequence = static_cast<int>(matcher_.sequences_.size());
      matcher_.sequences_.emplace_back();
      alternatives.push_back(sequence);
      if (!ParseSequence(sequence)) return false;
      if (AtEnd() || Peek() != '|') return true;
      ++at_;
    }
  }

  bool ParseSequence(int sequence) {
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      Item item;
      if (!ParseItem(item)) return false;
      // Parsing the item may have added sequences: look the list up anew.
      std::vector<Item>& items = matcher_.sequences_[sequence].items;
      if (item.kind == Item::Kind::kLiteral && !items.empty() &&
          items.back().kind == Item::Kind::kLiteral) {
        items.back().literal += item.literal;
      } else {
        items.push_back(std::move(item));
      }
    }
    return true;
  }

  bool ParseItem(Item& item) {
    const char c = Peek();
    if (c == '(') {
      ++at_;
      item.kind = Item::Kind::kGroup;
      if (Peek() == '?') {
        if (Peek(1) != ':') return false;
        at_ += 2;
      } else {
        item.capture = ++matcher_.group_count_;
      }
      if (!ParseAlternatives(item.alternatives)) return false;
      if (AtEnd() || Peek() != ')') return false;
      ++at_;
      // A repeated group is outside the simple form.
      return !IsQuantifier(Peek()) && Peek() != '{';
    }

    CharSet set;
    bool one_byte = false;
    unsigned char byte = 0;
    if (c == '[') {
      if (!ParseClass(set)) return false;
    } else if (c == '.') {
      set.set();
      set.reset('\n');
      ++at_;
    } else if (c == '\\') {
      if (!ParseEscape(byte)) return false;
      one_byte = true;
    } else if (IsQuantifier(c) || c == '{' || c == '}' || c == ']' ||
               c == '^' || c == '$') {
      return false;
    } else {
      byte = static_cast<unsigned char>(c);
      one_byte = true;
      ++at_;
    }
    if (one_byte) set.set(byte);

    if (IsQuantifier(Peek())) {
      const char quantifier = Peek();
      ++at_;
      item.kind = Item::Kind::kRepeat;
      item.set = set;
      item.min = quantifier == '+' ? 1 : 0;
      item.max = quantifier == '?' ? 1 : kMany;
      if (Peek() == '?') {
        item.lazy = true;
        ++at_;
      }
      return !IsQuantifier(Peek()) && Peek() != '{';
    }
    if (Peek() == '{') return false;
    if (one_byte) {
      item.kind = Item::Kind::kLiteral;
      item.literal.assign(1, static_cast<char>(byte));
    } else {
      item.kind = Item::Kind::kRepeat;
      item.set = set;
    }
    return true;
  }

  // The escapes of one byte: \n \r \t \f \v and a backslash before ASCII
  // punctuation. Classes such as \d, and every other escape, are refused.
  bool ParseEscape(unsigned char& byte) {
    const char e = Peek(1);
    switch (e) {
      case 'n':
        byte = '\n';
        break;
      case 'r':
        byte = '\r';
        break;
      case 't':
        byte = '\t';
        break;
      case 'f':
        byte = '\f';
        break;
      case 'v':
        byte = '\v';
        break;
      default: {
        const auto u = static_cast<unsigned char>(e);
        const bool punctuation = u > ' ' && u < 0x7f && e != '_' &&
                                 !IsAsciiDigit(e) && !IsAsciiAlpha(e);
        if (!punctuation) return false;
        byte = u;
      }
    }
    at_ += 2;
    return true;
  }

  // A bracketed class: ranges, escapes of one byte, "]" first and "-" first
  // or last as themselves; negated with "^", a line feed then included.
  bool ParseClass(CharSet& set) {
    ++at_;
    bool negated = false;
    if (Peek() == '^') {
      negated = true;
      ++at_;
    }
    for (bool first = true;; first = false) {
      if (AtEnd()) return false;
      if (Peek() == ']' && !first) {
        ++at_;
        break;
      }
      if (Peek() == '-' && !first && Peek(1) != ']') return false;
      unsigned char low = 0;
      if (!ParseClassByte(low)) return false;
      unsigned char high = low;
      if (Peek() == '-' && Peek(1) != ']' && at_ + 1 < pattern_.size()) {
        ++at_;
        if (!ParseClassByte(high) || high < low) return false;
      }
      for (int b = low; b <= high; ++b) set.set(b);
    }
    if (negated) set.flip();
    return true;
  }

  bool ParseClassByte(unsigned char& byte) {
    if (AtEnd()) return false;
    const char c = Peek();
    if (c == '\\') return ParseEscape(byte);
    if (c == '[' && Peek(1) == ':') return false;
    byte = static_cast<unsigned char>(c);
    ++at_;
    return true;
  }

  std::string_view pattern_;
  SpanMatcher& matcher_;
  size_t at_ = 0;
};

// One match attempt over one span: a backtracking search that tries the
// alternatives in order and the repetition counts greedy or lazy, as
// leftmost-first matching prefers them, and accepts only a path that ends at
// the end of the span.
class SpanMatcher::Run {
 public:
  Run(const SpanMatcher& matcher, std::string_view span, size_t* bounds,
      size_t budget)
      : matcher_(matcher),
        text_(reinterpret_cast<const unsigned char*>(span.data())),
        size_(span.size()),
        bounds_(bounds),
        budget_(budget) {}

  // What remains to be matched once the items of a group's sequence are
  // done: the items after the group, with the group closed first.
  struct Continuation {
    int sequence;
    size_t index;
    int capture;
    const Continuation* next;  // on the caller's stack, below this one
  };

  bool Match(int sequence, size_t index, size_t pos, const Continuation* next) {
    for (;;) {
      if (!Step(1)) return false;
      const Sequence& s = matcher_.sequences_[sequence];
      if (index == s.items.size()) {
        if (next == nullptr) return pos == size_;
        if (next->capture >= 0) {
          size_t& end = bounds_[2 * next->capture + 1];
          const size_t saved = end;
          end = pos;
          if (Match(next->sequence, next->index, pos, next->next)) return true;
          end = saved;
          return false;
        }
        sequence = next->sequence;
        index = next->index;
        next = next->next;
        continue;
      }
      const Item& item = s.items[index];
      switch (item.kind) {
        case Item::Kind::kLiteral: {
          const std::string& literal = item.literal;
          if (size_ - pos < literal.size() ||
              std::memcmp(text_ + pos, literal.data(), literal.size()) != 0) {
            return false;
          }
          pos += literal.size();
          ++index;
          continue;
        }
        case Item::Kind::kRepeat:
          if (item.min == 1 && item.max == 1) {
            if (pos == size_ || !item.set[text_[pos]]) return false;
            ++pos;
            ++index;
            continue;
          }
          return Repeat(sequence, index, pos, next);
        case Item::Kind::kGroup: {
          const Continuation after{sequence, index + 1, item.capture, next};
          size_t* start =
              item.capture >= 0 ? &bounds_[2 * item.capture] : nullptr;
          const size_t saved = start != nullptr ? *start : kUnset;
          for (int alternative : item.alternatives) {
            if (start != nullptr) *start = pos;
            if (Match(alternative, 0, pos, &after)) return true;
            if (gave_up_) return false;
          }
          if (start != nullptr) *start = saved;
          return false;
        }
      }
    }
  }

  bool gave_up() const { return gave_up_; }

 private:
  bool Step(size_t count) {
    steps_ += count;
    if (steps_ <= budget_) return true;
    gave_up_ = true;
    return false;
  }

  // A repeated class at items[index]: one frame for all its counts. A count
  // is tried only where what follows can begin.
  bool Repeat(int sequence, size_t index, size_t pos,
              const Continuation* next) {
    const Sequence& s = matcher_.sequences_[sequence];
    const Item& item = s.items[index];
    const CharSet& follow = s.follow[index + 1];
    const bool follow_empty = s.follow_empty[index + 1];
    auto worth_trying = [&](size_t at) {
      return at < size_ ? follow[text_[at]] : follow_empty;
    };
    size_t count = 0;
    size_t at = pos;
    for (; count < item.min; ++count, ++at) {
      if (at == size_ || !item.set[text_[at]]) return false;
    }
    if (item.lazy) {
      for (;;) {
        if (worth_trying(at)) {
          if (Match(sequence, index + 1, at, next)) return true;
          if (gave_up_) return false;
        }
        if (count == item.max || at == size_ || !item.set[text_[at]]) {
          return false;
        }
        ++at;
        ++count;
        if (!Step(1)) return false;
      }
    }
    const size_t least = at;
    while (count < item.max && at < size_ && item.set[text_[at]]) {
      ++at;
      ++count;
    }
    // Counted twice: once going out, once coming back.
    if (!Step(2 * (at - least))) return false;
    for (;; --at) {
      if (worth_trying(at)) {
        if (Match(sequence, index + 1, at, next)) return true;
        if (gave_up_) return false;
      }
      if (at == least) return false;
    }
  }

  const SpanMatcher& matcher_;
  const unsigned char* text_;
  size_t size_;
  size_t* bounds_;  // start and end of each group; kUnset when not taking part
  size_t budget_;
  size_t steps_ = 0;
  bool gave_up_ = false;
};

SpanMatcher::SpanMatcher() = default;
SpanMatcher::~SpanMatcher() = default;

std::unique_ptr<SpanMatcher> SpanMatcher::Build(std::string_view pattern) {
  std::unique_ptr<SpanMatcher> matcher(new SpanMatcher());
  if (!Parser(pattern, *matcher).Parse()) return nullptr;

  // First bytes and emptiness, each sequence's items from last to first;
  // a group's own sequences come later in the list than the group's.
  for (size_t i = matcher->sequences_.size(); i-- > 0;) {
    Sequence& s = matcher->sequences_[i];
    const size_t n = s.items.size();
    s.first.assign(n + 1, CharSet());
    s.nullable.assign(n + 1, false);
    s.nullable[n] = true;
    for (size_t k = n; k-- > 0;) {
      const Item& item = s.items[k];
      CharSet first;
      bool nullable = false;
      switch (item.kind) {
        case Item::Kind::kLiteral:
          first.set(static_cast<unsigned char>(item.literal[0]));
          break;
        case Item::Kind::kRepeat:
          first = item.set;
          nullable = item.min == 0;
          break;
        case Item::Kind::kGroup:
          for (int alternative : item.alternatives) {
            const Sequence& inner = matcher->sequences_[alternative];
            first |= inner.first[0];
            nullable = nullable || inner.nullable[0];
          }
          break;
      }
      s.first[k] = nullable ? first | s.first[k + 1] : first;
      s.nullable[k] = nullable && s.nullable[k + 1];
    }
  }

  // What may follow, from the whole pattern down: the rest of a sequence,
  // then, where that can be empty, what follows the group it belongs to.
  // After the whole pattern comes the end of the span.
  std::vector<Sequence>& sequences = matcher->sequences_;
  sequences[0].follow = sequences[0].first;
  sequences[0].follow_empty = sequences[0].nullable;
  for (size_t i = 0; i < sequences.size(); ++i) {
    const Sequence& parent = sequences[i];
    for (size_t k = 0; k < parent.items.size(); ++k) {
      for (int alternative : parent.items[k].alternatives) {
        Sequence& s = sequences[alternative];
        const CharSet& after = parent.follow[k + 1];
        const bool after_empty = parent.follow_empty[k + 1];
        s.follow.resize(s.first.size());
        s.follow_empty.resize(s.first.size());
        for (size_t j = 0; j < s.first.size(); ++j) {
          s.follow[j] = s.nullable[j] ? s.first[j] | after : s.first[j];
          s.follow_empty[j] = s.nullable[j] && after_empty;
        }
      }
    }
  }

  // The literal at the front of the pattern, through groups that have one
  // alternative.
  for (const Sequence* s = &sequences[0]; !s->items.empty();) {
    const Item& item = s->items[0];
    if (item.kind == Item::Kind::kLiteral) {
      matcher->required_prefix_ = item.literal;
      break;
    }
    if (item.kind != Item::Kind::kGroup || item.alternatives.size() != 1) break;
    s = &sequences[item.alternatives[0]];
  }
  return matcher;
}

SpanMatcher::Outcome SpanMatcher::Match(std::string_view span,
                                        std::vector<std::string_view>& groups,
                                        std::vector<size_t>& bounds,
                                        size_t steps_per_byte) const {
  bounds.assign(2 * static_cast<size_t>(group_count_ + 1), kUnset);
  Run run(*this, span, bounds.data(),
          steps_per_byte * span.size() + kBaseSteps);
  if (!run.Match(0, 0, 0, nullptr)) {
    return run.gave_up() ? Outcome::kGaveUp : Outcome::kNoMatch;
  }
  groups.resize(static_cast<size_t>(group_count_ + 1));
  for (size_t g = 0; g < groups.size(); ++g) {
    const size_t start = bounds[2 * g];
    groups[g] = start == kUnset ? std::string_view()
                                : span.substr(start, bounds[2 * g + 1] - start);
  }
  return Outcome::kMatched;
}

size_t FindLiteral(std::string_view text, size_t from,
                   std::string_view literal) {
  const size_t k = literal.size();
  if (text.size() < k || from > text.size() - k) return std::string_view::npos;
  const size_t last_start = text.size() - k;
  const char* const base = text.data();
  size_t i = from;
#if defined(__x86_64__)
  if (k >= 2 && __builtin_cpu_supports("avx2") &&
      FindLiteralWide(base, i, last_start, literal)) {
    return i;
  }
#endif
  return text.find(literal, i);
}

}  // namespace pagepack
