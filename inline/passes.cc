#include "inline/passes.h"

#include "inline/replace_to_sink.h"

namespace pagepack {
namespace {

// The pass's callback bound to the run's context; it counts the matches
// done for the progress display, and what the saved page grows by.
PassCallback Bound(const Pass& pass, const PassContext& context) {
  return [&context, &pass](const GroupList& groups, std::string& out) {
    const size_t before = out.size();
    pass.callback(context, groups, out);
    if (context.progress != nullptr) ++context.progress->done;
    if (context.saved != nullptr) {
      context.saved->projected += out.size() - before;
      context.saved->projected -= groups[0].size();
    }
  };
}

// Finds the matches of `pass` in `text` and tells the fetcher, for as long
// as this lives, what the callbacks will fetch for them, in order.
class AnnouncedMatches {
 public:
  AnnouncedMatches(const Pass& pass, const Pattern& pattern,
                   const PassContext& context, std::string_view text)
      : matches_(pattern, text), context_(context) {
    if (context.saved != nullptr) context.saved->projected = text.size();
    if (context.progress != nullptr) {
      *context.progress = PassProgress{0, matches_.size()};
    }
    context.fetcher->Expect(
        [this, &pass, next = size_t{0},
         groups = GroupList()]() mutable -> std::optional<std::string> {
          while (next < matches_.size()) {
            matches_.Groups(next++, groups);
            if (auto address = pass.fetches(context_, groups)) return address;
          }
          return std::nullopt;
        });
  }
  ~AnnouncedMatches() { context_.fetcher->Expect(nullptr); }
  AnnouncedMatches(const AnnouncedMatches&) = delete;
  AnnouncedMatches& operator=(const AnnouncedMatches&) = delete;

  const Matches& matches() const { return matches_; }

 private:
  Matches matches_;
  const PassContext& context_;
};

}  // namespace

void ApplyPass(const Pass& pass, const Pattern& pattern,
               const PassContext& context, std::string& page,
               const Sink& sink) {
  const PassCallback callback = Bound(pass, context);
  AnnouncedMatches announced(pass, pattern, context, page);
  switch (pass.output) {
    case Output::kCopy: {
      std::string result;
      ReplaceAllStringSubmatchFunc(announced.matches(), callback, result);
      page.swap(result);
      return;
    }
    case Output::kInPlace:
      ReplaceAllStringSubmatchFuncInPlace(announced.matches(), page, callback);
      return;
    case Output::kStream:
      ReplaceAllStringSubmatchFuncToSink(announced.matches(), callback, sink);
      return;
  }
}

std::vector<std::string> LaterAddresses(const PassContext& context,
                                        std::string_view page, size_t most) {
  std::vector<std::string> addresses;
  GroupList groups;
  for (size_t i = 1; i < std::size(kPasses) && addresses.size() < most; ++i) {
    const Pass& pass = kPasses[i];
    auto pattern = Pattern::Compile(pass.pattern);
    if (!pattern) continue;
    const Matches matches(*pattern, page, most - addresses.size());
    for (size_t m = 0; m < matches.size() && addresses.size() < most; ++m) {
      matches.Groups(m, groups);
      if (auto address = pass.fetches(context, groups)) {
        addresses.push_back(std::move(*address));
      }
    }
  }
  return addresses;
}

}  // namespace pagepack
