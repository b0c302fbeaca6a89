// The last pass of a run hands its result on in pieces as it makes them,
// rather than gathering the page whole: the result file is written (by the
// kernel's workers, platform/files.h) while the pass still waits for its
// downloads, and long stretches of the page between matches go to the file
// from where they lie, without a copy. replace_to_sink_test.cc checks that
// the pieces make the copying form's result.
#ifndef PAGEPACK_INLINE_REPLACE_TO_SINK_H_
#define PAGEPACK_INLINE_REPLACE_TO_SINK_H_

#include <functional>
#include <string_view>

#include "inline/replace.h"

namespace pagepack {

// ReplaceAllStringSubmatchFunc, with the result handed to `sink` in pieces,
// in order, rather than gathered whole: for a last pass whose result goes
// straight to a file. The callbacks append to a small buffer, handed on
// whenever it has grown past a few hundred kilobytes; long stretches of
// text between matches are handed on where they lie, without a copy. A
// piece that lies within `matches.text()` lives as long as that text does;
// any other lives only for the call of `sink` that receives it.
void ReplaceAllStringSubmatchFuncToSink(
    const Matches& matches, const PassCallback& callback,
    const std::function<void(std::string_view)>& sink);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_REPLACE_TO_SINK_H_
