// The replacement forms of inline/replace.h and inline/replace_to_sink.h on
// a pattern and a text, the matches found first by the call: for tests and
// fuzz targets. A run's passes find their matches themselves
// (inline/passes.cc), to tell the fetcher what they will fetch first.
#ifndef PAGEPACK_TESTING_REPLACE_TEXT_H_
#define PAGEPACK_TESTING_REPLACE_TEXT_H_

#include <functional>
#include <string>
#include <string_view>

#include "inline/replace.h"
#include "inline/replace_to_sink.h"

namespace pagepack {

// `text` with every match of `pattern` replaced by what `callback` appends.
inline std::string ReplaceAllStringSubmatchFunc(const Pattern& pattern,
                                                std::string_view text,
                                                const PassCallback& callback) {
  std::string out;
  ReplaceAllStringSubmatchFunc(Matches(pattern, text), callback, out);
  return out;
}

inline void ReplaceAllStringSubmatchFuncInPlace(const Pattern& pattern,
                                                std::string& text,
                                                const PassCallback& callback) {
  ReplaceAllStringSubmatchFuncInPlace(Matches(pattern, text), text, callback);
}

inline void ReplaceAllStringSubmatchFuncToSink(
    const Pattern& pattern, std::string_view text, const PassCallback& callback,
    const std::function<void(std::string_view)>& sink) {
  ReplaceAllStringSubmatchFuncToSink(Matches(pattern, text), callback, sink);
}

}  // namespace pagepack

#endif  // PAGEPACK_TESTING_REPLACE_TEXT_H_
