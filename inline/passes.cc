#include "inline/passes.h"

#include "inline/replace_to_sink.h"

namespace pagepack {

bool ApplyPass(size_t pass, const Matches& matches, const PassContext& context,
               Downloader& downloader, std::string& page, const Sink& sink) {
  const Pass& row = kPasses[pass];
  if (context.saved != nullptr) context.saved->projected = page.size();
  if (context.progress != nullptr) {
    *context.progress = PassProgress{0, matches.size()};
  }
  std::vector<Step> steps;
  steps.reserve(matches.size());
  std::vector<Address> addresses;
  GroupList groups;
  for (size_t i = 0; i < matches.size(); ++i) {
    matches.Groups(i, groups);
    steps.push_back(row.plan(context, groups));
    if (steps.back().kind == Step::Kind::kFetch) {
      addresses.push_back(steps.back().address);
    }
  }
  downloader.Queue(pass, addresses, context.resource_limit);
  addresses.clear();

  size_t next = 0;
  const PassCallback render = [&](const GroupList& groups, std::string& out) {
    const Step& step = steps[next++];
    const size_t before = out.size();
    switch (step.kind) {
      case Step::Kind::kKeep:
        out.append(groups[0]);
        break;
      case Step::Kind::kSkip:
        SkipResource(context, step.shown, step.reason, out);
        break;
      case Step::Kind::kFetch: {
        std::optional<std::string> body =
            FetchResource(context, downloader, step.shown, out);
        if (!body) break;
        row.render(groups, *body, out);
        KeepWithinSavedPage(context, step.shown, groups[0].size(), before, out);
        break;
      }
    }
    if (context.progress != nullptr) ++context.progress->done;
    if (context.saved != nullptr) {
      context.saved->projected += out.size() - before;
      context.saved->projected -= groups[0].size();
    }
  };
  if (matches.size() == 0 && row.output != Output::kStream) return false;
  switch (row.output) {
    case Output::kCopy: {
      std::string result;
      ReplaceAllStringSubmatchFunc(matches, render, result);
      page.swap(result);
      break;
    }
    case Output::kInPlace:
      ReplaceAllStringSubmatchFuncInPlace(matches, page, render);
      break;
    case Output::kStream:
      ReplaceAllStringSubmatchFuncToSink(matches, render, sink);
      break;
  }
  return matches.size() > 0;
}

Foresight::Foresight(const std::vector<const Pattern*>& patterns,
                     const PassContext& context, std::string_view page,
                     Downloader& downloader, size_t most)
    : page_(page), matches_(patterns.size()) {
  size_t planned = 0;
  GroupList groups;
  for (size_t pass = 1; pass < patterns.size() && planned < most; ++pass) {
    if (patterns[pass] == nullptr) continue;
    Matches& matches =
        matches_[pass].emplace(*patterns[pass], page, most - planned);
    std::vector<Address> addresses;
    for (size_t i = 0; i < matches.size() && planned < most; ++i) {
      matches.Groups(i, groups);
      Step step = kPasses[pass].plan(context, groups);
      if (step.kind != Step::Kind::kFetch) continue;
      addresses.push_back(std::move(step.address));
      ++planned;
    }
    downloader.Foresee(pass, std::move(addresses), context.resource_limit);
  }
}

Matches Foresight::Take(size_t pass, const Pattern& pattern,
                        std::string_view page, bool unchanged) {
  if (pass < matches_.size() && matches_[pass] && unchanged &&
      page.data() == page_.data() && page.size() == page_.size()) {
    Matches matches = std::move(*matches_[pass]);
    matches_[pass].reset();
    matches.FindRest();
    return matches;
  }
  return Matches(pattern, page);
}

}  // namespace pagepack
