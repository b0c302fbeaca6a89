// The last pass of a run writes its result in chunks as it makes them,
// rather than gathering the page whole: the result file is written while
// the pass still waits for its downloads, and long stretches of the page
// between matches go to the file from where they lie, without a copy.
// What it earns (bench/README.md, layer (d)): 6 to 8 % on the large page
// at no delay, the peak memory unchanged. replace_to_sink_test.cc checks
// that the chunks make the copying form's result.
#ifndef PAGEPACK_INLINE_REPLACE_TO_SINK_H_
#define PAGEPACK_INLINE_REPLACE_TO_SINK_H_

#include <functional>
#include <string_view>

#include "inline/replace.h"

namespace pagepack {

// ReplaceAllStringSubmatchFunc, with the result written to `sink` in chunks,
// in order, rather than gathered whole: for a last pass whose result goes
// straight to a file. The callbacks append to a small buffer, written
// whenever it has grown past a few hundred kilobytes; long stretches of
// text between matches are written where they lie, without a copy. A
// chunk that lies within `matches.text()` lives as long as that text does;
// any other lives only for the call of `sink` that receives it.
void ReplaceAllStringSubmatchFuncToSink(
    const Matches& matches, const PassCallback& callback,
    const std::function<void(std::string_view)>& sink);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_REPLACE_TO_SINK_H_
