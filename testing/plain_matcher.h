// Every match of a pattern and its groups found the plain way: one
// unanchored search of the engine for all groups at a time, from where the
// match before ended. Slow on long matches, and plainly right: for tests and
// fuzz targets to check Matches, and the span matcher under it, against.
#ifndef PAGEPACK_TESTING_PLAIN_MATCHER_H_
#define PAGEPACK_TESTING_PLAIN_MATCHER_H_

#include <re2/re2.h>

#include <string_view>
#include <vector>

#include "inline/replace.h"

namespace pagepack {

// The groups of every match of `pattern` in `text`, read as Pattern reads
// it (Latin-1, case-sensitive), in order; a group that took no part is a
// default (null) view. Nothing when the pattern does not compile.
inline std::vector<GroupList> PlainMatches(std::string_view pattern,
                                           std::string_view text) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  const re2::RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  std::vector<GroupList> all;
  if (!re.ok()) return all;
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> submatches(n);
  const re2::StringPiece subject(text.data(), text.size());
  size_t resume = 0;
  while (resume < text.size() &&
         re.Match(subject, resume, text.size(), RE2::UNANCHORED,
                  submatches.data(), n)) {
    GroupList groups;
    for (const re2::StringPiece& submatch : submatches) {
      groups.push_back(
          submatch.data() == nullptr
              ? std::string_view()
              : std::string_view(submatch.data(), submatch.size()));
    }
    all.push_back(std::move(groups));
    const size_t start =
        static_cast<size_t>(submatches[0].data() - text.data());
    const size_t end = start + submatches[0].size();
    resume = end > start ? end : end + 1;
  }
  return all;
}

}  // namespace pagepack

#endif  // PAGEPACK_TESTING_PLAIN_MATCHER_H_
