#include "inline/replace.h"

#include <re2/re2.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "inline/output_capacity.h"
#include "inline/span_matcher.h"

namespace pagepack {
namespace {

// Enough DFA memory that page-sized inputs never fall back to the slower
// engines part-way through a pass.
constexpr int64_t kPatternMemory = int64_t{64} << 20;

// How long the span matcher may backtrack, in steps per byte of the match,
// before the engine is asked instead. The pass patterns take one to three.
constexpr size_t kSpanStepsPerByte = 16;

std::string_view View(const re2::StringPiece& group) {
  return group.data() == nullptr ? std::string_view()
                                 : std::string_view(group.data(), group.size());
}

}  // namespace

std::expected<Pattern, std::string> Pattern::Compile(std::string_view pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_max_mem(kPatternMemory);
  auto re = std::make_unique<re2::RE2>(
      re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return std::unexpected(re->error());
  std::unique_ptr<SpanMatcher> span_matcher = SpanMatcher::Build(pattern);
  if (span_matcher != nullptr &&
      span_matcher->GroupCount() != re->NumberOfCapturingGroups()) {
    span_matcher.reset();
  }
  return Pattern(std::move(re), std::move(span_matcher));
}

Pattern::Pattern(std::unique_ptr<re2::RE2> re,
                 std::unique_ptr<SpanMatcher> span_matcher)
    : re_(std::move(re)), span_matcher_(std::move(span_matcher)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

int Pattern::GroupCount() const { return re_->NumberOfCapturingGroups(); }

// Takes the groups of one match apart, inside the match's extent alone: by
// the span matcher when it can, else by the engine anchored at both ends.
// Both give the groups of the leftmost-first match: of all ways to match
// from its start, the preferred one ends where the match ends, so it is
// also the preferred one among those that end there. The span matcher's
// backtracking is bounded, so each byte costs a bounded number of steps.
class Matches::Finder {
 public:
  explicit Finder(const Pattern& pattern)
      : re_(*pattern.re_),
        span_matcher_(pattern.span_matcher_.get()),
        group_count_(pattern.GroupCount() + 1),
        submatches_(group_count_) {}

  // Fills `groups` for the match at [start, end) of `text`, found from
  // `resume`.
  void Find(std::string_view text, size_t resume, size_t start, size_t end,
            GroupList& groups) {
    groups.resize(group_count_);
    const std::string_view span = text.substr(start, end - start);
    if (group_count_ == 1) {
      groups[0] = span;
      return;
    }
    if (span_matcher_ != nullptr &&
        span_matcher_->Match(span, groups, bounds_, kSpanStepsPerByte) ==
            SpanMatcher::Outcome::kMatched) {
      return;
    }
    // The engine sees the whole text around the span, as the search did.
    const re2::StringPiece subject(text.data(), text.size());
    if (!re_.Match(subject, start, end, RE2::ANCHOR_BOTH, submatches_.data(),
                   group_count_)) {
      // Never expected; searching again as a whole is right in any case.
      re_.Match(subject, resume, text.size(), RE2::UNANCHORED,
                submatches_.data(), group_count_);
    }
    for (int i = 0; i < group_count_; ++i) groups[i] = View(submatches_[i]);
  }

 private:
  const re2::RE2& re_;
  const SpanMatcher* span_matcher_;
  const int group_count_;
  std::vector<re2::StringPiece> submatches_;
  std::vector<size_t> bounds_;
};

namespace {

// Where the text after a match [start, end) begins. None of the pass
// patterns matches an empty text; stepping on keeps a pattern that does
// from looping.
size_t After(size_t start, size_t end) { return end > start ? end : end + 1; }

}  // namespace

// The engine's search without groups, which runs its automata only, gives
// where each match begins and ends; the search starts at the next
// occurrence of the literal every match begins with, when there is one.
// Every byte is searched once by the automata.
Matches::Matches(const Pattern& pattern, std::string_view text, size_t limit)
    : pattern_(&pattern),
      text_(text),
      finder_(std::make_unique<Finder>(pattern)) {
  Find(limit);
}

void Matches::FindRest() { Find(SIZE_MAX); }

void Matches::Truncate(size_t count) {
  spans_.resize(std::min(count, spans_.size()));
  complete_ = false;
  search_from_ = 0;
}

void Matches::Extend(std::string_view text, size_t starts_before, size_t end) {
  text_ = text;
  Find(SIZE_MAX, starts_before, end);
}

void Matches::Find(size_t limit, size_t starts_before, size_t end) {
  if (complete_) return;
  const std::string_view text = text_.substr(0, end);
  const re2::RE2& re = *pattern_->re_;
  const SpanMatcher* span_matcher = pattern_->span_matcher_.get();
  const re2::StringPiece subject(text.data(), text.size());
  // No match begins before the first occurrence of the prefix.
  const std::string_view prefix = span_matcher != nullptr
                                      ? span_matcher->RequiredPrefix()
                                      : std::string_view();
  auto next_search = [&](size_t from) -> std::optional<size_t> {
    if (prefix.empty()) return from;
    const size_t found = FindLiteral(text, from, prefix);
    if (found == std::string_view::npos) return std::nullopt;
    return found;
  };
  // Searched so far only up to where the caller knows the text final.
  const bool partly = starts_before != SIZE_MAX || text.size() < text_.size();
  size_t resume = std::max(Resume(spans_.size()), search_from_);
  re2::StringPiece whole;
  std::optional<size_t> from;
  for (size_t found = 0; found < limit; ++found) {
    if (resume >= text.size() || !(from = next_search(resume)) ||
        !re.Match(subject, *from, text.size(), RE2::UNANCHORED, &whole, 1)) {
      // No match begins before the point the caller vouches for: the
      // next search need not look there again.
      if (partly) {
        search_from_ = std::max(search_from_, std::min(starts_before, end));
      } else {
        complete_ = true;
      }
      return;
    }
    const size_t start = static_cast<size_t>(whole.data() - text.data());
    if (start >= starts_before) {
      search_from_ = std::max(search_from_, starts_before);
      return;
    }
    const size_t match_end = start + whole.size();
    spans_.push_back({start, match_end});
    resume = After(start, match_end);
  }
}

Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

size_t Matches::Resume(size_t i) const {
  return i == 0 ? 0 : After(spans_[i - 1].start, spans_[i - 1].end);
}

void Matches::Groups(size_t i, GroupList& groups) const {
  finder_->Find(text_, Resume(i), spans_[i].start, spans_[i].end, groups);
}

void ReplaceAllStringSubmatchFunc(const Matches& matches,
                                  const PassCallback& callback,
                                  std::string& out) {
  const std::string_view text = matches.text();
  out.clear();
  OutputCapacity capacity(out, text.size(), matches.size());
  const size_t resume =
      ForEachMatch(matches, [&](size_t i, size_t resume, size_t start,
                                size_t end, const GroupList& groups) {
        out.append(text, resume, start - resume);
        capacity.BeforeMatch(out, start);
        callback(i, groups, out);
        // An empty match leaves the byte it stands before in the output.
        if (end == start && start < text.size()) out += text[start];
      });
  if (resume < text.size()) out.append(text, resume, std::string_view::npos);
}

void ReplaceAllStringSubmatchFuncInPlace(const Matches& matches,
                                         std::string& text,
                                         const PassCallback& callback) {
  // Each match's place in the text and its replacement's in `replacements`.
  struct Edit {
    size_t start, end;  // the match
    size_t from, to;    // its replacement
  };
  std::vector<Edit> edits;
  edits.reserve(matches.size());
  std::string replacements;
  // The callbacks see the text as it was: nothing moves until all have run.
  ForEachMatch(matches, [&](size_t i, size_t, size_t start, size_t end,
                            const GroupList& groups) {
    const size_t from = replacements.size();
    callback(i, groups, replacements);
    edits.push_back({start, end, from, replacements.size()});
  });
  if (edits.empty()) return;

  // Stretch k of the unmatched text, [edits[k-1].end, edits[k].start),
  // moves by what the edits before it add. Stretches that move left are
  // moved first, from the left, then those that move right, from the right:
  // in that order none lands on text not yet moved, since they keep their
  // order and replacements only ever widen the gaps between them.
  const size_t old_size = text.size();
  const size_t count = edits.size();
  auto stretch_start = [&](size_t k) { return k == 0 ? 0 : edits[k - 1].end; };
  auto stretch_end = [&](size_t k) {
    return k == count ? old_size : edits[k].start;
  };
  std::vector<ptrdiff_t> shifts(count + 1);
  ptrdiff_t shift = 0;
  for (size_t k = 0; k <= count; ++k) {
    shifts[k] = shift;
    if (k < count) {
      shift += static_cast<ptrdiff_t>(edits[k].to - edits[k].from) -
               static_cast<ptrdiff_t>(edits[k].end - edits[k].start);
    }
  }
  const size_t new_size = old_size + shifts[count];
  text.resize_and_overwrite(std::max(old_size, new_size), [&](char* data,
                                                              size_t) {
    auto move_stretch = [&](size_t k) {
      const size_t begin = stretch_start(k);
      memmove(data + begin + shifts[k], data + begin, stretch_end(k) - begin);
    };
    for (size_t k = 0; k <= count; ++k) {
      if (shifts[k] < 0) move_stretch(k);
    }
    for (size_t k = count + 1; k-- > 0;) {
      if (shifts[k] > 0) move_stretch(k);
    }
    for (size_t k = 0; k < count; ++k) {
      const Edit& edit = edits[k];
      memcpy(data + edit.start + shifts[k], replacements.data() + edit.from,
             edit.to - edit.from);
    }
    return new_size;
  });
}

std::vector<std::string_view> DeleteEmptySlices(
    const std::vector<std::string_view>& list) {
  std::vector<std::string_view> kept;
  kept.reserve(list.size());
  for (std::string_view item : list) {
    if (!item.empty()) kept.push_back(item);
  }
  return kept;
}

}  // namespace pagepack
