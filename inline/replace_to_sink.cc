#include "inline/replace_to_sink.h"

namespace pagepack {
namespace {

// A pass that writes its result in chunks writes once it holds this much.
constexpr size_t kSinkChunk = size_t{256} << 10;

}  // namespace

void ReplaceAllStringSubmatchFuncToSink(
    const Matches& matches, const PassCallback& callback,
    const std::function<void(std::string_view)>& sink) {
  const std::string_view text = matches.text();
  std::string out;
  out.reserve(2 * kSinkChunk);
  auto write_out = [&] {
    if (out.empty()) return;
    sink(out);
    out.clear();
  };
  auto put = [&](std::string_view chunk) {
    if (chunk.size() >= kSinkChunk) {
      write_out();
      sink(chunk);
      return;
    }
    out.append(chunk);
    if (out.size() >= kSinkChunk) write_out();
  };
  const size_t resume =
      ForEachMatch(matches, [&](size_t i, size_t resume, size_t start,
                                size_t end, const GroupList& groups) {
        put(text.substr(resume, start - resume));
        callback(i, groups, out);
        // An empty match leaves the byte it stands before in the output.
        if (end == start && start < text.size()) out += text[start];
        if (out.size() >= kSinkChunk) write_out();
      });
  if (resume < text.size()) put(text.substr(resume));
  write_out();
}

}  // namespace pagepack
