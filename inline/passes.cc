#include "inline/passes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "inline/replace_to_sink.h"
#include "inline/span_matcher.h"

namespace pagepack {

Step PlanMatch(size_t pass, const PassContext& context, Downloader& downloader,
               const Matches& matches, size_t i) {
  GroupList groups;
  matches.Groups(i, groups);
  Step step = kPasses[pass].plan(context, groups);
  if (step.kind == Step::Kind::kFetch) {
    step.ticket =
        downloader.Queue(pass, std::move(step.address), context.resource_limit);
  }
  return step;
}

bool PlanMatches(size_t pass, const PassContext& context,
                 Downloader& downloader, PassPlan& plan, size_t* fetch_limit) {
  plan.steps.reserve(plan.matches.size());
  while (plan.steps.size() < plan.matches.size()) {
    if (fetch_limit != nullptr && *fetch_limit == 0) return false;
    plan.steps.push_back(
        PlanMatch(pass, context, downloader, plan.matches, plan.steps.size()));
    if (fetch_limit != nullptr &&
        plan.steps.back().kind == Step::Kind::kFetch) {
      --*fetch_limit;
    }
  }
  return true;
}

PassPlan PlanPass(size_t pass, const Pattern& pattern,
                  const PassContext& context, Downloader& downloader,
                  std::string_view page) {
  PassPlan plan{Matches(pattern, page), {}};
  PlanMatches(pass, context, downloader, plan);
  return plan;
}

std::vector<Replacement> ApplyPass(size_t pass, const PassPlan& plan,
                                   const PassContext& context,
                                   Downloader& downloader, std::string& page,
                                   const Sink& sink) {
  const Pass& row = kPasses[pass];
  const Matches& matches = plan.matches;
  if (context.saved != nullptr) context.saved->projected = page.size();
  if (context.progress != nullptr) {
    *context.progress = PassProgress{0, matches.size()};
  }
  std::vector<Replacement> replaced;
  replaced.reserve(matches.size());
  const PassCallback render = [&](size_t i, const GroupList& groups,
                                  std::string& out) {
    const Step& step = plan.steps[i];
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
            FetchResource(context, downloader, step, out);
        if (!body) break;
        row.render(groups, *body, out);
        KeepWithinSavedPage(context, step.shown, groups[0].size(), before, out);
        break;
      }
    }
    replaced.push_back({matches.Start(i), matches.End(i), out.size() - before});
    if (context.progress != nullptr) ++context.progress->done;
    if (context.saved != nullptr) {
      context.saved->projected += out.size() - before;
      context.saved->projected -= groups[0].size();
    }
  };
  if (matches.size() == 0 && row.output != Output::kStream) return replaced;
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
  return replaced;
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

size_t FinalEnd(std::string_view text, size_t start,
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

Prefetch::Prefetch(std::vector<const Pattern*> patterns, Downloader& downloader,
                   size_t limit)
    : patterns_(std::move(patterns)),
      downloader_(downloader),
      later_fetches_left_(limit),
      streams_(patterns_.size()),
      ahead_(patterns_.size()) {}

void Prefetch::Plan(size_t pass, const PassContext& context) {
  Stream& stream = streams_[pass];
  if (!PlanMatches(pass, context, downloader_, *stream.plan,
                   pass > 0 ? &later_fetches_left_ : nullptr)) {
    stream.stopped = true;
  }
}

namespace {

// In `text`, a page's first bytes: the first start at or after `from` of a
// match of `bounds` that later bytes could still change, or where one could
// begin that has not all arrived. Raises `final_end` to where the matches
// that begin before it end at the latest.
size_t FirstOpenStart(std::string_view text, size_t from,
                      const MatchBounds& bounds, size_t& final_end) {
  const std::string_view start = bounds.start;
  const size_t tail =
      text.size() < start.size() ? 0 : text.size() - start.size() + 1;
  for (size_t at = FindLiteral(text, from, start);
       at != std::string_view::npos && at < tail;
       at = FindLiteral(text, at + 1, start)) {
    const size_t end = FinalEnd(text, at, bounds);
    if (end == std::string_view::npos) return at;
    final_end = std::max(final_end, end);
  }
  return std::max(from, tail);
}

void DropFetch(Downloader& downloader, const Step& step) {
  if (step.kind == Step::Kind::kFetch) downloader.Drop(step.ticket);
}

}  // namespace

void Prefetch::Arrived(const PassContext& context, std::string_view page) {
  for (size_t pass = 0; pass < streams_.size(); ++pass) {
    Stream& stream = streams_[pass];
    if (patterns_[pass] == nullptr || stream.stopped) continue;
    if (!stream.plan) {
      stream.plan.emplace(PassPlan{Matches(*patterns_[pass], page, 0), {}});
    }
    if (page.size() >= stream.recheck_at) {
      const size_t open = FirstOpenStart(
          page, stream.examined, kPasses[pass].bounds, stream.final_end);
      // A start not final is looked at again once the page has doubled
      // beyond it.
      const bool final =
          open + std::strlen(kPasses[pass].bounds.start) > page.size();
      stream.recheck_at = final ? 0 : open + 2 * (page.size() - open);
      stream.examined = open;
    }
    stream.plan->matches.Extend(page, stream.examined, stream.final_end);
    Plan(pass, context);
  }
}

void Prefetch::Complete(const PassContext& context, std::string_view page) {
  for (size_t pass = 0; pass < streams_.size(); ++pass) {
    Stream& stream = streams_[pass];
    if (patterns_[pass] == nullptr) continue;
    if (!stream.plan) {
      stream.plan.emplace(PassPlan{Matches(*patterns_[pass], page, 0), {}});
    }
    // The matches now lie in `page`; the first pass finds the rest as it
    // begins.
    stream.plan->matches.MoveTo(page);
    if (pass == 0 || stream.stopped || later_fetches_left_ == 0) continue;
    stream.plan->matches.Extend(page, SIZE_MAX, SIZE_MAX);
    Plan(pass, context);
  }
}

void Prefetch::Follow(size_t pass, const std::vector<Replacement>& replaced,
                      std::string_view page) {
  if (replaced.empty()) return;
  // The bytes before the first replacement are as they were.
  const std::string_view unchanged = page.substr(0, replaced.front().start);
  for (size_t later = pass + 1; later < streams_.size(); ++later) {
    if (!streams_[later].plan) continue;
    PassPlan& plan = *streams_[later].plan;
    // The matches that begin before `open` are final in those bytes, and
    // so the same in the page now. The others found ahead are kept by where
    // their bytes lie, for their pass to find again.
    size_t final_end = 0;
    const size_t open =
        FirstOpenStart(unchanged, 0, kPasses[later].bounds, final_end);
    size_t kept = 0;
    while (kept < plan.matches.size() && plan.matches.Start(kept) < open) {
      ++kept;
    }
    std::vector<Ahead> ahead;
    for (size_t i = kept; i < plan.steps.size(); ++i) {
      ahead.push_back({plan.matches.Start(i), plan.matches.End(i),
                       std::move(plan.steps[i])});
    }
    std::ranges::move(ahead_[later], std::back_inserter(ahead));
    plan.steps.resize(std::min(kept, plan.steps.size()));
    plan.matches.Truncate(kept);
    plan.matches.MoveTo(page);
    // What lies in a replaced match is not wanted; the rest moves by what
    // the replacements before it added.
    ahead_[later].clear();
    size_t k = 0;
    ptrdiff_t shift = 0;  // what the replacements before `k` added
    for (Ahead& one : ahead) {
      for (; k < replaced.size() && replaced[k].end <= one.start; ++k) {
        shift += static_cast<ptrdiff_t>(replaced[k].size) -
                 static_cast<ptrdiff_t>(replaced[k].end - replaced[k].start);
      }
      if (k < replaced.size() && replaced[k].start < one.end) {
        DropFetch(downloader_, one.step);
        continue;
      }
      ahead_[later].push_back(
          {one.start + shift, one.end + shift, std::move(one.step)});
    }
  }
}

PassPlan Prefetch::Take(size_t pass, const Pattern& pattern,
                        const PassContext& context, std::string_view page) {
  Stream& stream = streams_[pass];
  PassPlan plan = stream.plan ? std::move(*stream.plan)
                              : PassPlan{Matches(pattern, page, 0), {}};
  stream.plan.reset();
  plan.matches.MoveTo(page);
  plan.matches.FindRest();
  std::vector<Ahead>& ahead = ahead_[pass];
  size_t a = 0;
  for (size_t i = plan.steps.size(); i < plan.matches.size(); ++i) {
    const size_t start = plan.matches.Start(i);
    for (; a < ahead.size() && ahead[a].start < start; ++a) {
      DropFetch(downloader_, ahead[a].step);
    }
    // The same bytes where they were planned: the same step.
    if (a < ahead.size() && ahead[a].start == start &&
        ahead[a].end == plan.matches.End(i)) {
      plan.steps.push_back(std::move(ahead[a++].step));
      continue;
    }
    plan.steps.push_back(
        PlanMatch(pass, context, downloader_, plan.matches, i));
  }
  for (; a < ahead.size(); ++a) DropFetch(downloader_, ahead[a].step);
  ahead.clear();
  return plan;
}

}  // namespace pagepack
