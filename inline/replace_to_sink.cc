#include "inline/replace_to_sink.h"

namespace pagepack {
namespace {

// A pass that hands its result on in pieces does so once it holds this much.
constexpr size_t kSinkPiece = size_t{256} << 10;

}  // namespace

void ReplaceAllStringSubmatchFuncToSink(
    const Matches& matches, const PassCallback& callback,
    const std::function<void(std::string_view)>& sink) {
  const std::string_view text = matches.text();
  std::string out;
  out.reserve(2 * kSinkPiece);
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
  const size_t resume =
      ForEachMatch(matches, [&](size_t i, size_t resume, size_t start,
                                size_t end, const GroupList& groups) {
        put(text.substr(resume, start - resume));
        callback(i, groups, out);
        // An empty match leaves the byte it stands before in the output.
        if (end == start && start < text.size()) out += text[start];
        if (out.size() >= kSinkPiece) hand_on();
      });
  if (resume < text.size()) put(text.substr(resume));
  hand_on();
}

}  // namespace pagepack
