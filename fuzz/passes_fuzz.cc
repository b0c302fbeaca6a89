// Fuzzes the three passes: ReplaceAllStringSubmatchFunc with each pass's
// pattern, first with callbacks that show what was matched, then each pass
// as a run applies it, the three in the program's order, the later ones
// prefetched, downloading over a network whose transfers deliver their
// bodies in chunks and end in an order of the input's choosing, within a
// budget small enough to pause or stop some of them.
//
// Input: the page's base address, the answers (bodies or errors, drawn by
// address), the seed of the order transfers move in, whether a refused
// transfer pauses or stops, the budget and, in the rest, the page.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "inline/base64.h"
#include "inline/downloader.h"
#include "inline/image_pass.h"
#include "inline/passes.h"
#include "inline/replace.h"
#include "inline/replace_to_sink.h"
#include "inline/resource.h"
#include "inline/text_passes.h"
#include "platform/ascii.h"
#include "platform/network.h"
#include "platform/url.h"
#include "testing/fake_network.h"
#include "testing/plain_base64.h"
#include "testing/replace_text.h"

namespace pagepack {
namespace {

enum class Kind { kImage, kStylesheet, kScript };

// The program's passes, in its order.
constexpr Kind kKinds[] = {Kind::kImage, Kind::kStylesheet, Kind::kScript};
static_assert(std::size(kKinds) == std::size(kPasses));

const Pattern& Compiled(Kind kind) {
  static const std::vector<Pattern>* patterns = [] {
    auto* list = new std::vector<Pattern>;
    for (const pagepack::Pass& pass : kPasses) {
      auto pattern = Pattern::Compile(pass.pattern);
      FUZZ_CHECK(pattern.has_value(), pass.pattern);
      list->push_back(std::move(*pattern));
    }
    return list;
  }();
  return (*patterns)[static_cast<int>(kind)];
}

struct Answer {
  bool fails;
  std::string text;  // the body, or the error text
};

// Answers drawn by address, so that a body started ahead for a later pass,
// or started again after it was stopped, is the one a fetch in its turn
// would have had.
struct Answers {
  const Answer& For(const std::string& address) const {
    return answers[std::hash<std::string>()(address) % answers.size()];
  }
  std::vector<Answer> answers;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// True when `part` is empty or lies inside `whole` (as views into one text).
bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() &&
          part.data() + part.size() <= whole.data() + whole.size());
}

// The reference a match names, as the pass reads it.
std::string_view ReferenceOf(Kind kind, const GroupList& groups) {
  switch (kind) {
    case Kind::kImage:
      return groups[4];
    case Kind::kStylesheet:
      return groups[2].empty() ? groups[3] : groups[2];
    case Kind::kScript:
      return groups[1];
  }
  return {};
}

// One match, the text it was found in and where it starts.
void CheckMatch(Kind kind, std::string_view text, const GroupList& groups) {
  const std::string_view whole = groups[0];
  FUZZ_CHECK(!whole.empty() && Inside(whole, text), whole);
  for (std::string_view group : groups) FUZZ_CHECK(Inside(group, whole), whole);
  const std::string_view reference = ReferenceOf(kind, groups);
  FUZZ_CHECK(
      !reference.empty() && reference.find('"') == std::string_view::npos,
      whole);
  // The match without the quoted reference: the tag's own text, which ends
  // at the match's last byte.
  const size_t at = reference.data() - whole.data();
  FUZZ_CHECK(at >= 1 && whole[at - 1] == '"' &&
                 at + reference.size() < whole.size() &&
                 whole[at + reference.size()] == '"',
             whole);
  std::string tag(whole.substr(0, at));
  tag.append(whole.substr(at + reference.size()));
  FUZZ_CHECK(tag.back() == '>' && tag.find('>') == tag.size() - 1, whole);

  switch (kind) {
    case Kind::kImage: {
      FUZZ_CHECK(groups.size() == 6 && StartsWith(whole, "<img "), whole);
      FUZZ_CHECK(groups[1] == whole, whole);
      FUZZ_CHECK(groups[3] == "src=\"" + std::string(groups[4]) + "\"", whole);
      const std::string rebuilt = "<img " + std::string(groups[2]) +
                                  std::string(groups[3]) +
                                  std::string(groups[5]) + ">";
      FUZZ_CHECK(rebuilt == whole, whole);
      FUZZ_CHECK(tag.find('\n') == std::string::npos, whole);
      break;
    }
    case Kind::kStylesheet: {
      FUZZ_CHECK(groups.size() == 4 && StartsWith(whole, "<link "), whole);
      FUZZ_CHECK(groups[1] == whole.substr(6, whole.size() - 7), whole);
      FUZZ_CHECK(groups[2].empty() != groups[3].empty(), whole);
      FUZZ_CHECK(groups[1].find("rel=\"stylesheet\"") != std::string::npos,
                 whole);
      FUZZ_CHECK(DeleteEmptySlices(groups).back() == reference, whole);
      FUZZ_CHECK(tag.find('\n') == std::string::npos, whole);
      break;
    }
    case Kind::kScript:
      FUZZ_CHECK(groups.size() == 2 && StartsWith(whole, "<script "), whole);
      FUZZ_CHECK(whole.find("src=\"" + std::string(reference) + "\"") !=
                     std::string::npos,
                 whole);
      break;
  }
}

// Runs `kind`'s pattern over `text` with callbacks that keep the match, drop
// it and mark it, and checks what comes back against the matches seen.
void CheckMatching(Kind kind, std::string_view text) {
  const Pattern& pattern = Compiled(kind);

  const std::string kept = ReplaceAllStringSubmatchFunc(
      pattern, text, [](size_t, const GroupList& groups, std::string& out) {
        out.append(groups[0]);
      });
  FUZZ_CHECK(kept == text, kept);

  std::vector<std::string_view> matches;
  const std::string dropped = ReplaceAllStringSubmatchFunc(
      pattern, text, [&](size_t, const GroupList& groups, std::string&) {
        CheckMatch(kind, text, groups);
        matches.push_back(groups[0]);
      });
  // The text outside the matches, unchanged and in order.
  std::string outside;
  size_t from = 0;
  for (std::string_view match : matches) {
    const size_t start = match.data() - text.data();
    FUZZ_CHECK(start >= from, match);
    outside.append(text.substr(from, start - from));
    from = start + match.size();
  }
  outside.append(text.substr(from));
  FUZZ_CHECK(dropped == outside, dropped);

  // A marker in place of each match: the same text outside, the markers in
  // match order.
  size_t count = 0;
  const std::string marked = ReplaceAllStringSubmatchFunc(
      pattern, text, [&](size_t, const GroupList&, std::string& out) {
        out.append("\x01").append(std::to_string(count++)).append("\x01");
      });
  FUZZ_CHECK(count == matches.size(), marked);
  std::string want_marked;
  from = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    const size_t start = matches[i].data() - text.data();
    want_marked.append(text.substr(from, start - from));
    want_marked.append("\x01").append(std::to_string(i)).append("\x01");
    from = start + matches[i].size();
  }
  want_marked.append(text.substr(from));
  FUZZ_CHECK(marked == want_marked, marked);

  // Edited in place, the same text, with the same matches in the same order.
  std::string edited(text);
  size_t edited_count = 0;
  ReplaceAllStringSubmatchFuncInPlace(
      pattern, edited, [&](size_t, const GroupList& groups, std::string& out) {
        FUZZ_CHECK(
            edited_count < matches.size() && groups[0] == matches[edited_count],
            groups[0]);
        out.append("\x01")
            .append(std::to_string(edited_count++))
            .append("\x01");
      });
  FUZZ_CHECK(edited == want_marked, edited);

  // Written in chunks, the same text once joined.
  std::string joined;
  size_t sunk_count = 0;
  ReplaceAllStringSubmatchFuncToSink(
      pattern, text,
      [&](size_t, const GroupList&, std::string& out) {
        out.append("\x01").append(std::to_string(sunk_count++)).append("\x01");
      },
      [&joined](std::string_view chunk) { joined.append(chunk); });
  FUZZ_CHECK(joined == want_marked, joined);
}

std::string EscapeEndTags(std::string_view text, std::string_view tag) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    bool closes =
        text.substr(i, 2) == "</" && text.size() >= i + 2 + tag.size();
    for (size_t k = 0; closes && k < tag.size(); ++k) {
      closes = AsciiLower(text[i + 2 + k]) == tag[k];
    }
    if (closes) {
      out += "<\\";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string_view> MediaType(std::string_view reference) {
  if (reference.ends_with(".png")) return "image/png";
  if (reference.ends_with(".jpg") || reference.ends_with(".jpeg")) {
    return "image/jpeg";
  }
  if (reference.ends_with(".gif")) return "image/gif";
  return std::nullopt;
}

// `text` without the UTF-8 byte order mark it may begin with.
std::string_view WithoutMark(std::string_view text) {
  return text.starts_with("\xef\xbb\xbf") ? text.substr(3) : text;
}

std::string Marker(std::string_view address) {
  return "<em>[MISSING: " + std::string(address) + "]</em>";
}

// `text` as a console line echoes it: control bytes as \xNN.
std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string SkipLine(std::string_view address, std::string_view reason) {
  return "Skipping '" + Shown(address) + "': " + Shown(reason) + "\n";
}

// What a pass must put in place of one match, the line it must print, if
// any, and the address it must fetch, if any.
struct Expected {
  std::string text;
  std::optional<std::string> line;
  std::optional<std::string> fetched;
};

Expected Model(Kind kind, const Address& base, const GroupList& groups,
               const Answers& answers) {
  const std::string_view reference = ReferenceOf(kind, groups);
  if (HasScheme(reference, "data")) return {std::string(groups[0]), {}, {}};
  auto resolved = ResolveReference(base, reference);
  if (!resolved) {
    // Lines and markers show what reads as a password hidden, parsed or not.
    const std::string shown = RedactPassword(EncodeUnsafeBytes(reference));
    return {Marker(shown), SkipLine(shown, resolved.error()), {}};
  }
  const std::string& fetched = resolved->text();
  // Lines and markers show it with its own password hidden.
  const std::string address = WithPasswordHidden(*resolved);
  std::optional<std::string_view> type;
  if (kind == Kind::kImage) {
    type = MediaType(reference);
    if (!type) {
      return {Marker(address), SkipLine(address, "unknown file type"), {}};
    }
  }
  const Answer& answer = answers.For(fetched);
  if (answer.fails) {
    return {Marker(address), SkipLine(address, answer.text), fetched};
  }
  switch (kind) {
    case Kind::kImage:
      return {"<img " + std::string(groups[2]) + " src=\"data:" +
                  std::string(*type) + ";base64," + PlainBase64(answer.text) +
                  "\" " + std::string(groups[5]) + " />",
              {},
              fetched};
    case Kind::kStylesheet:
      return {"\n<style type='text/css'>" +
                  EscapeEndTags(WithoutMark(answer.text), "style") +
                  "</style>\n",
              {},
              fetched};
    case Kind::kScript:
      return {"\n<script type='text/javascript'>" +
                  EscapeEndTags(WithoutMark(answer.text), "script") +
                  "</script>\n",
              {},
              fetched};
  }
  return {};
}

}  // namespace
}  // namespace pagepack

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pagepack;
  FuzzedDataProvider provider(data, size);
  static const char* const kBases[] = {
      "http://h/docs/", "http://h/docs/index.html", "https://h:8080/a?q#f"};
  const uint8_t base_choice = provider.ConsumeIntegral<uint8_t>();
  const std::string base_text = base_choice < 3 * 64
                                    ? kBases[base_choice % 3]
                                    : provider.ConsumeRandomLengthString(64);
  auto base = ParseAddress(base_text);
  if (!base) return 0;
  Answers answers;
  answers.answers.resize(provider.ConsumeIntegralInRange<int>(1, 4));
  for (Answer& answer : answers.answers) {
    answer.fails = provider.ConsumeBool();
    answer.text = provider.ConsumeRandomLengthString(256);
  }
  const uint32_t seed = provider.ConsumeIntegral<uint32_t>();
  const bool stops = provider.ConsumeBool();
  const size_t budget = provider.ConsumeIntegralInRange<size_t>(0, 600);
  const size_t chunk = provider.ConsumeIntegralInRange<size_t>(1, 64);
  const std::string page = provider.ConsumeRemainingBytesAsString();

  FakeWeb web;
  web.otherwise = [&answers](const std::string& address) {
    const Answer& answer = answers.For(address);
    return answer.fails ? FakeAnswer{.error = answer.text}
                        : FakeAnswer{.body = answer.text};
  };
  FakeNetwork network(
      web, FakeNetwork::Order::kRandom, seed, 1 + chunk % 7, 8,
      stops ? FakeNetwork::Refusal::kStops : FakeNetwork::Refusal::kPauses);
  Downloader downloader(network, {1 + seed % 8, budget});
  std::vector<std::string> lines;
  const PassContext context{
      *base, [&lines](std::string_view line) { lines.emplace_back(line); }};
  std::vector<const Pattern*> patterns;
  for (Kind kind : kKinds) patterns.push_back(&Compiled(kind));
  // What the later passes prefetch, as the page stands.
  std::map<std::string, int> prefetched;
  size_t planned = 0;
  for (size_t pass = 1; pass < std::size(kPasses); ++pass) {
    const Matches matches(Compiled(kKinds[pass]), page, Prefetch::kLimit);
    GroupList groups;
    for (size_t i = 0; i < matches.size() && planned < Prefetch::kLimit; ++i) {
      matches.Groups(i, groups);
      const Expected want = Model(kKinds[pass], *base, groups, answers);
      if (!want.fetched) continue;
      ++prefetched[*want.fetched];
      ++planned;
    }
  }
  // The page arrives `chunk` bytes at a time, into memory that moves as it
  // grows, as the client's does; the passes then work on a copy of it.
  Prefetch prefetch(patterns, downloader, Prefetch::kLimit);
  std::string arriving;
  for (size_t at = 0; at < page.size(); at += chunk) {
    arriving.append(page, at, chunk);
    arriving.shrink_to_fit();
    prefetch.Arrived(context, arriving);
  }
  std::string text = page;
  prefetch.Complete(context, text);
  std::map<std::string, int> fetched;
  for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
    const Kind kind = kKinds[pass];
    CheckMatching(kind, text);
    // What the pass must make of the text, match by match.
    std::string want_text;
    std::vector<std::string> want_lines;
    const Matches matches(Compiled(kind), text);
    ForEachMatch(matches, [&](size_t, size_t resume, size_t start, size_t,
                              const GroupList& groups) {
      want_text.append(text, resume, start - resume);
      const Expected want = Model(kind, *base, groups, answers);
      want_text.append(want.text);
      if (want.line) want_lines.push_back(*want.line);
      if (want.fetched) ++fetched[*want.fetched];
    });
    if (matches.size() > 0) {
      want_text.append(text, matches.Resume(matches.size()), std::string::npos);
    } else {
      want_text = text;
    }
    lines.clear();
    std::string streamed;
    const PassPlan plan = prefetch.Take(pass, Compiled(kind), context, text);
    const std::vector<Replacement> replaced = ApplyPass(
        pass, plan, context, downloader, text,
        [&streamed](std::string_view chunk) { streamed.append(chunk); });
    prefetch.Follow(pass, replaced, text);
    if (kPasses[pass].output == Output::kStream) text = std::move(streamed);
    FUZZ_CHECK(text == want_text, text);
    FUZZ_CHECK(lines == want_lines, lines.empty() ? "" : lines.front());
  }
  // Every body fetched had a transfer of its own, and one more when it was
  // stopped for flow control; the only others were for addresses prefetched for
  // a later pass that it did not fetch.
  std::map<std::string, int> started;
  for (const std::string& address : web.started) ++started[address];
  for (const auto& [address, count] : started) {
    const int limit =
        (stops ? 2 : 1) * (fetched[address] + prefetched[address]);
    FUZZ_CHECK(count >= fetched[address] && count <= limit, address);
  }
  return 0;
}
