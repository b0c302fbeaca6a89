#include "inline/passes.h"

#include <algorithm>
#include <cstring>

#include "inline/replace_to_sink.h"
#include "inline/span_matcher.h"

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
    // Rendering needs only what the step shows: the address is the
    // downloader's from here on.
    if (steps.back().kind == Step::Kind::kFetch) {
      addresses.push_back(std::move(steps.back().address));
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

namespace {

// The first ">", or with `lines` the first ">" or line feed, at or after
// `from` of `text`; npos for none. Two searches for one byte each, which
// run at memory speed, rather than a search for either.
size_t FirstStop(std::string_view text, size_t from, bool lines) {
  const size_t angle = text.find('>', from);
  if (!lines) return angle;
  const std::string_view before =
      text.substr(0, angle == std::string_view::npos ? text.size() : angle);
  const size_t feed = before.find('\n', from);
  return feed != std::string_view::npos ? feed : angle;
}

}  // namespace

size_t DecidedEnd(std::string_view text, size_t start,
                  const MatchBounds& bounds) {
  const std::string_view value = bounds.value;
  // Before the value no run crosses a stop: the value, if any, begins
  // before the first one.
  const size_t first_stop =
      FirstStop(text, start + std::strlen(bounds.start), bounds.lines);
  if (first_stop == std::string_view::npos) return std::string_view::npos;
  const std::string_view tag = text.substr(0, first_stop);
  size_t end = first_stop;
  for (size_t at = tag.find(value, start); at != std::string_view::npos;
       at = tag.find(value, at + 1)) {
    // The value runs to the next quote; after it, again to a stop.
    const size_t quote = text.find('"', at + value.size());
    if (quote == std::string_view::npos) return std::string_view::npos;
    const size_t stop = FirstStop(text, quote + 1, bounds.lines);
    if (stop == std::string_view::npos) return std::string_view::npos;
    end = std::max(end, stop);
  }
  return end + 1;
}

Foresight::Foresight(std::vector<const Pattern*> patterns,
                     Downloader& downloader, size_t most)
    : patterns_(std::move(patterns)),
      downloader_(downloader),
      most_(most),
      streams_(patterns_.size()) {}

void Foresight::Plan(size_t pass, const PassContext& context) {
  Stream& stream = streams_[pass];
  const Matches& matches = *stream.matches;
  std::vector<Address> addresses;
  GroupList groups;
  for (; stream.planned < matches.size(); ++stream.planned) {
    if (pass > 0 && planned_later_ == most_) {
      stream.stopped = true;
      break;
    }
    matches.Groups(stream.planned, groups);
    Step step = kPasses[pass].plan(context, groups);
    if (step.kind != Step::Kind::kFetch) continue;
    addresses.push_back(std::move(step.address));
    if (pass > 0) ++planned_later_;
  }
  if (!addresses.empty()) {
    downloader_.Foresee(pass, std::move(addresses), context.resource_limit);
  }
}

void Foresight::Arrived(const PassContext& context, std::string_view page) {
  for (size_t pass = 0; pass < streams_.size(); ++pass) {
    Stream& stream = streams_[pass];
    if (patterns_[pass] == nullptr || stream.stopped) continue;
    if (!stream.matches) stream.matches.emplace(*patterns_[pass], page, 0);
    const MatchBounds& bounds = kPasses[pass].bounds;
    const std::string_view start = bounds.start;
    // Where the first start not yet decided lies, or where one may still
    // begin that has not all arrived.
    size_t undecided =
        page.size() < start.size() ? 0 : page.size() - start.size() + 1;
    if (page.size() >= stream.recheck_at) {
      for (size_t at = FindLiteral(page, stream.examined, start);;
           at = FindLiteral(page, at + 1, start)) {
        if (at == std::string_view::npos || at >= undecided) {
          stream.examined = std::max(stream.examined, undecided);
          stream.recheck_at = 0;
          break;
        }
        const size_t end = DecidedEnd(page, at, bounds);
        if (end == std::string_view::npos) {
          undecided = at;
          stream.examined = at;
          stream.recheck_at = at + 2 * (page.size() - at);
          break;
        }
        stream.decided = std::max(stream.decided, end);
      }
    } else {
      undecided = stream.examined;
    }
    stream.matches->Extend(page, undecided, stream.decided);
    Plan(pass, context);
  }
}

void Foresight::Complete(const PassContext& context, std::string_view page) {
  page_ = page;
  for (size_t pass = 0; pass < streams_.size(); ++pass) {
    Stream& stream = streams_[pass];
    if (patterns_[pass] == nullptr) continue;
    if (!stream.matches) stream.matches.emplace(*patterns_[pass], page, 0);
    // The matches now lie in `page`; more are found only as asked.
    stream.matches->MoveTo(page);
    if (pass == 0 || stream.stopped || planned_later_ == most_) continue;
    stream.matches->Extend(page, SIZE_MAX, SIZE_MAX);
    Plan(pass, context);
  }
}

Matches Foresight::Take(size_t pass, const Pattern& pattern,
                        std::string_view page, bool unchanged) {
  if (pass < streams_.size() && streams_[pass].matches && unchanged &&
      page.data() == page_.data() && page.size() == page_.size()) {
    Matches matches = std::move(*streams_[pass].matches);
    streams_[pass].matches.reset();
    matches.FindRest();
    return matches;
  }
  return Matches(pattern, page);
}

}  // namespace pagepack
