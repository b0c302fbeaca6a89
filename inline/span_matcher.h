// Finding the groups of a match whose extent is already known.
//
// The general engine finds where each match of a pass pattern begins and
// ends in linear time; taking the groups apart inside that extent is what it
// does slowly. The pass patterns are simple: literals, character classes and
// the dot, each possibly repeated (greedy or lazy *, + and ?), inside
// capturing or non-capturing groups with alternation. For patterns of that
// form a SpanMatcher takes the groups apart by backtracking, trying the
// alternatives and repetition counts in the order that defines
// leftmost-first matching, so it gives the groups the engine would give.
// Repetitions of one character class cost one frame, not one per character,
// and a step budget bounds the work: on a span where backtracking would run
// long it gives up, and the caller asks the engine instead.
//
// FindLiteral, the search for the bytes every match begins with, lets the
// engine's search for a match's bounds start only where one can begin.
//
// What it earns (bench/README.md, layer (c)): the passes 1.65 to 1.68 times
// faster on 10 MB pages, and linear on a page of one long image.
#ifndef PAGEPACK_INLINE_SPAN_MATCHER_H_
#define PAGEPACK_INLINE_SPAN_MATCHER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pagepack {

// Where `literal` (not empty) first occurs in `text` at or after `from`, or
// npos, as text.find(literal, from) gives it: the search for the next place
// a match can begin, at the bytes every match begins with
// (SpanMatcher::RequiredPrefix). With AVX2, 32 places are tested at a time.
size_t FindLiteral(std::string_view text, size_t from,
                   std::string_view literal);

class SpanMatcher {
 public:
  enum class Outcome {
    kMatched,  // the groups are filled in
    kNoMatch,  // the pattern does not match the whole span
    kGaveUp,   // the step budget ran out; nothing is known
  };

  // Nothing when `pattern` uses anything outside the simple form above:
  // anchors, word boundaries, flags, counted or nested repetition, classes
  // such as \d or [:alpha:], named groups. The pattern is read as RE2 reads
  // it with Latin-1 encoding and default options, and must compile there.
  static std::unique_ptr<SpanMatcher> Build(std::string_view pattern);

  ~SpanMatcher();
  // Holds nothing but the parsed pattern; copying it is never needed.
  SpanMatcher(const SpanMatcher&) = delete;
  SpanMatcher& operator=(const SpanMatcher&) = delete;

  // The number of capturing groups.
  int GroupCount() const { return group_count_; }

  // Bytes that every match begins with, perhaps none. Example: for
  // "(<img ([^>]*)>)" they are "<img ".
  std::string_view RequiredPrefix() const { return required_prefix_; }

  // Matches the pattern against the whole of `span`, leftmost-first. On
  // kMatched, `groups` holds GroupCount() + 1 views into `span`: element 0
  // is the span, element i the i-th group, a default (null) view for a group
  // that took no part. `bounds` is scratch space kept between calls. At most
  // about `steps_per_byte` steps per byte of the span are taken.
  Outcome Match(std::string_view span, std::vector<std::string_view>& groups,
                std::vector<size_t>& bounds, size_t steps_per_byte) const;

  struct Sequence;

 private:
  class Run;
  class Parser;
  SpanMatcher();

  // Sequences of items; sequence 0 holds the whole pattern as group 0.
  std::vector<Sequence> sequences_;
  int group_count_ = 0;
  std::string required_prefix_;
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_SPAN_MATCHER_H_
