#include "inline/replace.h"

#include <re2/re2.h>

namespace pagepack {
namespace {

// Enough DFA memory that page-sized inputs never fall back to the slower
// engines part-way through a pass.
constexpr int64_t kPatternMemory = int64_t{64} << 20;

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
  return Pattern(std::move(re));
}

Pattern::Pattern(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

int Pattern::GroupCount() const { return re_->NumberOfCapturingGroups(); }

std::string ReplaceAllStringSubmatchFunc(const Pattern& pattern,
                                         std::string_view text,
                                         const PassCallback& callback) {
  const re2::RE2& re = pattern.engine();
  const int group_count = pattern.GroupCount() + 1;
  const re2::StringPiece subject(text.data(), text.size());
  std::vector<re2::StringPiece> pieces(group_count);
  GroupList groups(group_count);

  std::string out;
  out.reserve(text.size());
  size_t resume = 0;
  while (resume < text.size() &&
         re.Match(subject, resume, text.size(), RE2::UNANCHORED, pieces.data(),
                  group_count)) {
    const size_t start = static_cast<size_t>(pieces[0].data() - text.data());
    const size_t end = start + pieces[0].size();
    for (int i = 0; i < group_count; ++i) groups[i] = View(pieces[i]);
    out.append(text, resume, start - resume);
    callback(groups, out);
    // None of the pass patterns matches an empty text; stepping on keeps a
    // pattern that does from looping.
    resume = end > start ? end : end + 1;
    if (end == start && start < text.size()) out += text[start];
  }
  if (resume < text.size()) out.append(text, resume, std::string_view::npos);
  return out;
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
