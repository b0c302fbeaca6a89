// Match replacement with a callback: the machinery under every pass.
//
// A pass finds all successive non-overlapping, leftmost-first matches of its
// pattern in the page text and puts, in place of each, what its callback
// builds from the match's groups. The text outside the matches is copied
// unchanged and in order. RE2 stays behind this header.
#ifndef PAGEPACK_INLINE_REPLACE_H_
#define PAGEPACK_INLINE_REPLACE_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace pagepack {

class Matches;
class SpanMatcher;

// The texts of one match: element 0 is the whole match, element i the i-th
// capturing group; a group that took no part is empty. The elements point
// into the text being searched and live as long as it does.
using GroupList = std::vector<std::string_view>;

// Appends the replacement text for match `match` (its index among the
// matches, from 0) to `out`. The text appended is taken verbatim: it is
// never read as a rewrite string, nor searched again.
using PassCallback = std::function<void(size_t match, const GroupList& groups,
                                        std::string& out)>;

// A compiled pass pattern. Bytes are read as Latin-1, so that every byte,
// valid UTF-8 or not, is one character that "." and negated classes match;
// "." does not match a line feed; matching is case-sensitive.
class Pattern {
 public:
  // Fails with the engine's error text when `pattern` does not compile.
  static std::expected<Pattern, std::string> Compile(std::string_view pattern);

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // The number of capturing groups.
  int GroupCount() const;

 private:
  friend class Matches;
  Pattern(std::unique_ptr<re2::RE2> re,
          std::unique_ptr<SpanMatcher> span_matcher);
  std::unique_ptr<re2::RE2> re_;
  // Takes a match's groups apart faster than re_ when the pattern is simple
  // enough; null otherwise.
  std::unique_ptr<SpanMatcher> span_matcher_;
};

// Every match of a pattern in a text, found before any callback runs, so
// that a pass knows all it will fetch before it fetches the first. It holds
// where each match lies; the groups are taken apart when asked for.
// `pattern` and the text must outlive it, the text unchanged.
class Matches {
 public:
  // Finds the first `limit` matches, or all of them.
  Matches(const Pattern& pattern, std::string_view text,
          size_t limit = SIZE_MAX);
  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;
  ~Matches();

  // Finds the matches after those found so far: all of them, as if the
  // constructor had been given no `limit`.
  void FindRest();

  // For a text still arriving: `text` is the text searched so far and what
  // has arrived since (it may lie elsewhere in memory now). Finds the
  // matches after those found so far that begin before `starts_before`,
  // searching no further than `end`; the caller knows that no later byte
  // can change a match that begins there (see FinalEnd).
  void Extend(std::string_view text, size_t starts_before, size_t end);
  // Keeps the first `count` matches found; the next search goes on after
  // them (for a text changed only after them).
  void Truncate(size_t count);
  // The same text, `text`, now lies elsewhere in memory.
  void MoveTo(std::string_view text) { text_ = text; }

  std::string_view text() const { return text_; }
  size_t size() const { return spans_.size(); }
  // Where match `i` begins and ends.
  size_t Start(size_t i) const { return spans_[i].start; }
  size_t End(size_t i) const { return spans_[i].end; }
  // Where the text after match `i - 1` begins: 0 for the first match, and
  // for i == size() where the text after the last one begins.
  size_t Resume(size_t i) const;
  // The groups of match `i`, in `groups`.
  void Groups(size_t i, GroupList& groups) const;

 private:
  class Finder;
  struct Span {
    size_t start, end;
  };
  // Finds up to `limit` matches more after those found so far, that begin
  // before `starts_before`, in the text up to `end`.
  void Find(size_t limit, size_t starts_before = SIZE_MAX,
            size_t end = SIZE_MAX);

  const Pattern* pattern_;  // not owned
  std::string_view text_;
  std::vector<Span> spans_;
  bool complete_ = false;  // no match is left after the last one found
  // No match after the last one found begins before this: a text still
  // arriving is searched from here on.
  size_t search_from_ = 0;
  // Takes groups apart in buffers of its own, reused from call to call.
  std::unique_ptr<Finder> finder_;
};

// Puts into `out` the text of `matches` with every match replaced by what
// `callback` appends for it; the text outside the matches is copied as it
// is, and a text without matches comes back unchanged. The callback runs
// once per match, in text order, each call finishing before the next
// begins. The bytes of `out` are replaced and its memory is reused when its
// capacity is enough; `out` must not overlap the text.
void ReplaceAllStringSubmatchFunc(const Matches& matches,
                                  const PassCallback& callback,
                                  std::string& out);

// The same, with `text`, which `matches` were found in, replaced by the
// result. The callbacks' texts are gathered aside while they run (each sees
// `text` as it was), then `text` is edited where it lies: the pass needs
// memory for what the replacements add, not for a second copy of the page.
// For passes whose replacements are few or small beside the text.
void ReplaceAllStringSubmatchFuncInPlace(const Matches& matches,
                                         std::string& text,
                                         const PassCallback& callback);

// Calls `on_match(i, resume, start, end, groups)` for each match i, [start,
// end), of `matches`, in order, `resume` being where the text after the
// match before it begins. Returns where the text after the last match begins
// (possibly past the end of the text).
template <typename OnMatch>
size_t ForEachMatch(const Matches& matches, OnMatch&& on_match) {
  GroupList groups;
  for (size_t i = 0; i < matches.size(); ++i) {
    matches.Groups(i, groups);
    on_match(i, matches.Resume(i), matches.Start(i), matches.End(i),
             std::as_const(groups));
  }
  return matches.Resume(matches.size());
}

// The non-empty elements of `list`, in order; an empty or all-empty list
// gives an empty list. Example: {whole, attrs, "", ref} -> {whole, attrs, ref}
std::vector<std::string_view> DeleteEmptySlices(
    const std::vector<std::string_view>& list);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_REPLACE_H_
