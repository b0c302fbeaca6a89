#include "inline/replace.h"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <re2/re2.h>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "inline/span_matcher.h"
#include "platform/io_ring.h"

namespace pagepack {
namespace {

// Enough DFA memory that page-sized inputs never fall back to the slower
// engines part-way through a pass.
constexpr int64_t kPatternMemory = int64_t{64} << 20;

// How long the span matcher may backtrack, in steps per byte of the match,
// before the engine is asked instead. The pass patterns take one to three.
constexpr size_t kSpanStepsPerByte = 16;

// Where `literal` (not empty) first occurs in `text` at or after `from`, or
// npos. Many places are tested at once for the literal's first, second and
// last byte, so that a first byte as frequent as "<" in a page costs little;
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

__attribute__((noinline)) size_t FindLiteral(std::string_view text, size_t from,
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
  for (; i <= last_start; ++i) {
    if (base[i] == literal[0] && memcmp(base + i, literal.data(), k) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// When a pass's output is within this of its capacity before a callback,
// room is made for what the rest of the text will probably add.
constexpr size_t kLeastRoom = size_t{256} << 10;

// A pass's output is prefaulted (Prefaulter) in steps of this much, at
// least kLeastPrefault at a time, whenever the writing comes within
// kPrefaultLead of where the last step ended.
constexpr size_t kPrefaultStep = size_t{16} << 20;
constexpr size_t kLeastPrefault = size_t{2} << 20;
constexpr size_t kPrefaultLead = size_t{8} << 20;

// A pass that hands its result on in pieces does so once it holds this much.
constexpr size_t kSinkPiece = size_t{256} << 10;

// A pass's output starts with room for at most this much: how much a page
// grows is then projected from its first part (MakeRoom) before a buffer
// sized for the page alone is filled, only to be copied and dropped.
constexpr size_t kFirstRoom = size_t{1} << 20;

// Grows `out`, the output for the first `consumed` bytes of a text of
// `total` bytes, to what the whole text will give if the rest grows as the
// part before did, and a little more. A page whose images make it many
// times larger is then copied once or twice, not at every doubling.
void MakeRoom(std::string& out, size_t consumed, size_t total) {
  const size_t rest = total - consumed;
  const double growth = consumed == 0
                            ? 2.0
                            : std::max(1.0, static_cast<double>(out.size()) /
                                                static_cast<double>(consumed));
  const double projected =
      static_cast<double>(out.size()) + static_cast<double>(rest) * growth;
  const double wanted = projected + projected / 8 + 2 * kLeastRoom;
  // Room never written costs address space only; a projection the system
  // will not grant even that (a first part much denser in images than the
  // rest) leaves the string to grow by itself.
  if (wanted >= static_cast<double>(out.max_size() / 2)) return;
  try {
    out.reserve(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
  }
}

// Has the fresh memory of a pass's output faulted in ahead of the writing,
// by the kernel's workers while this thread waits for its downloads: a page
// costs a fault at its first touch. Only up to 16 MB ahead, so that room
// reserved on a projection costs no memory until the writing nears it.
class Prefaulter {
 public:
  // Called as `out` grows; `out` may have moved to a new buffer since.
  void Ahead(std::string& out) {
    if (out.data() != data_) {
      data_ = out.data();
      end_ = out.size();
    }
    if (end_ >= out.size() + kPrefaultLead) return;
    const size_t from = std::max(end_, out.size());
    const size_t to = std::min(out.capacity(), out.size() + kPrefaultStep);
    if (to < from + kLeastPrefault) return;
    IoRing* ring = IoRing::Shared();
    if (ring == nullptr) return;
    ring->Prefault(out.data() + from, to - from);
    end_ = to;
  }

 private:
  const char* data_ = nullptr;  // the buffer prefaulted, not owned
  size_t end_ = 0;              // where in it the prefaulting reached
};

std::string_view View(const re2::StringPiece& piece) {
  return piece.data() == nullptr ? std::string_view()
                                 : std::string_view(piece.data(), piece.size());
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
        pieces_(group_count_) {}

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
    if (!re_.Match(subject, start, end, RE2::ANCHOR_BOTH, pieces_.data(),
                   group_count_)) {
      // Never expected; searching again as a whole is right in any case.
      re_.Match(subject, resume, text.size(), RE2::UNANCHORED, pieces_.data(),
                group_count_);
    }
    for (int i = 0; i < group_count_; ++i) groups[i] = View(pieces_[i]);
  }

 private:
  const re2::RE2& re_;
  const SpanMatcher* span_matcher_;
  const int group_count_;
  std::vector<re2::StringPiece> pieces_;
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
Matches::Matches(const Pattern& pattern, std::string_view text)
    : text_(text), finder_(std::make_unique<Finder>(pattern)) {
  const re2::RE2& re = *pattern.re_;
  const SpanMatcher* span_matcher = pattern.span_matcher_.get();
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
  size_t resume = 0;
  re2::StringPiece whole;
  std::optional<size_t> from;
  while (resume < text.size() && (from = next_search(resume)) &&
         re.Match(subject, *from, text.size(), RE2::UNANCHORED, &whole, 1)) {
    const size_t start = static_cast<size_t>(whole.data() - text.data());
    const size_t end = start + whole.size();
    spans_.push_back({start, end});
    resume = After(start, end);
  }
}

Matches::Matches(Matches&&) noexcept = default;
Matches::~Matches() = default;

size_t Matches::Resume(size_t i) const {
  return i == 0 ? 0 : After(spans_[i - 1].start, spans_[i - 1].end);
}

void Matches::Groups(size_t i, GroupList& groups) const {
  finder_->Find(text_, Resume(i), spans_[i].start, spans_[i].end, groups);
}

// Calls `on_match(resume, start, end, groups)` for each match [start, end)
// of `matches`, in order, `resume` being where the text after the match
// before it begins. Returns where the text after the last match begins
// (possibly past the end of the text).
template <typename OnMatch>
size_t ForEachMatch(const Matches& matches, OnMatch&& on_match) {
  GroupList groups;
  for (size_t i = 0; i < matches.size(); ++i) {
    matches.Groups(i, groups);
    on_match(matches.Resume(i), matches.Start(i), matches.End(i),
             std::as_const(groups));
  }
  return matches.Resume(matches.size());
}

std::string ReplaceAllStringSubmatchFunc(const Pattern& pattern,
                                         std::string_view text,
                                         const PassCallback& callback) {
  std::string out;
  ReplaceAllStringSubmatchFunc(Matches(pattern, text), callback, out);
  return out;
}

void ReplaceAllStringSubmatchFunc(const Pattern& pattern, std::string_view text,
                                  const PassCallback& callback,
                                  std::string& out) {
  ReplaceAllStringSubmatchFunc(Matches(pattern, text), callback, out);
}

void ReplaceAllStringSubmatchFunc(const Matches& matches,
                                  const PassCallback& callback,
                                  std::string& out) {
  const std::string_view text = matches.text();
  out.clear();
  // A buffer with room already is kept: its memory is in place. Otherwise
  // room for the text and half again, since inlining makes a page grow, up
  // to the first part that shows by how much.
  const size_t first =
      std::min(text.size() + text.size() / 2 + 4096, kFirstRoom);
  if (out.capacity() < first) out.reserve(first);
  Prefaulter prefaulter;
  const size_t resume = ForEachMatch(
      matches,
      [&](size_t resume, size_t start, size_t end, const GroupList& groups) {
        out.append(text, resume, start - resume);
        if (out.capacity() - out.size() < kLeastRoom) {
          MakeRoom(out, start, text.size());
        }
        prefaulter.Ahead(out);
        callback(groups, out);
        // An empty match leaves the byte it stands before in the output.
        if (end == start && start < text.size()) out += text[start];
      });
  if (resume < text.size()) out.append(text, resume, std::string_view::npos);
}

void ReplaceAllStringSubmatchFuncToSink(
    const Pattern& pattern, std::string_view text, const PassCallback& callback,
    const std::function<void(std::string_view)>& sink) {
  ReplaceAllStringSubmatchFuncToSink(Matches(pattern, text), callback, sink);
}

void ReplaceAllStringSubmatchFuncToSink(
    const Matches& matches, const PassCallback& callback,
    const std::function<void(std::string_view)>& sink) {
  const std::string_view text = matches.text();
  std::string out;
  out.reserve(kSinkPiece + kLeastRoom);
  auto hand_on = [&] {
    if (out.empty()) return;
    sink(out);
    out.clear();
  };
  auto put = [&](std::string_view piece) {
    if (piece.size() >= kSinkPiece) {
      hand_on();
      sink(piece);
      return;
    }
    out.append(piece);
    if (out.size() >= kSinkPiece) hand_on();
  };
  const size_t resume = ForEachMatch(
      matches,
      [&](size_t resume, size_t start, size_t end, const GroupList& groups) {
        put(text.substr(resume, start - resume));
        callback(groups, out);
        // An empty match leaves the byte it stands before in the output.
        if (end == start && start < text.size()) out += text[start];
        if (out.size() >= kSinkPiece) hand_on();
      });
  if (resume < text.size()) put(text.substr(resume));
  hand_on();
}

void ReplaceAllStringSubmatchFuncInPlace(const Pattern& pattern,
                                         std::string& text,
                                         const PassCallback& callback) {
  ReplaceAllStringSubmatchFuncInPlace(Matches(pattern, text), text, callback);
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
  ForEachMatch(matches,
               [&](size_t, size_t start, size_t end, const GroupList& groups) {
                 const size_t from = replacements.size();
                 callback(groups, replacements);
                 edits.push_back({start, end, from, replacements.size()});
               });
  if (edits.empty()) return;

  // Piece k of the unmatched text, [edits[k-1].end, edits[k].start), moves
  // by what the edits before it add. Pieces that move left are moved first,
  // from the left, then those that move right, from the right: in that
  // order no piece lands on text not yet moved, since the pieces keep their
  // order and replacements only ever widen the gaps between them.
  const size_t old_size = text.size();
  const size_t count = edits.size();
  auto piece_start = [&](size_t k) { return k == 0 ? 0 : edits[k - 1].end; };
  auto piece_end = [&](size_t k) {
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
  text.resize_and_overwrite(
      std::max(old_size, new_size), [&](char* data, size_t) {
        auto move_piece = [&](size_t k) {
          const size_t begin = piece_start(k);
          memmove(data + begin + shifts[k], data + begin, piece_end(k) - begin);
        };
        for (size_t k = 0; k <= count; ++k) {
          if (shifts[k] < 0) move_piece(k);
        }
        for (size_t k = count + 1; k-- > 0;) {
          if (shifts[k] > 0) move_piece(k);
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
