// Fuzzes the three passes: ReplaceAllStringSubmatchFunc with each pass's
// pattern, first with callbacks that show what was matched, then with the
// pass's own callback, the three in the program's order, fetching ahead
// over fake transfers that end in an order of the input's choosing.
//
// Input: the page's base address, the transfers' answers (bodies or errors,
// handed out in the order the transfers start), the seed of the order they
// end in and, in the rest, the page.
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
#include "inline/fetch_ahead.h"
#include "inline/image_pass.h"
#include "inline/passes.h"
#include "inline/replace.h"
#include "inline/replace_to_sink.h"
#include "inline/resource.h"
#include "inline/text_passes.h"
#include "platform/ascii.h"
#include "platform/url.h"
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

// Transfers whose answer is drawn by address, so that a body fetched early
// for a later pass is the one a fetch in its turn would have had, and which
// end in an order drawn from `seed`, one or two per wait.
class TurnTransfers : public Transfers {
 public:
  TurnTransfers(std::vector<Answer> answers, uint32_t seed)
      : answers_(std::move(answers)), random_(seed) {}

  Id Start(const std::string& address) override {
    started_.push_back(address);
    running_.push_back(started_.size() - 1);
    return started_.size() - 1;
  }

  std::vector<Ended> Wait(std::chrono::milliseconds) override {
    std::vector<Ended> ended;
    for (int n = 1 + random_() % 2; n > 0 && !running_.empty(); --n) {
      const size_t pick = random_() % running_.size();
      const Id id = running_[pick];
      running_.erase(running_.begin() + pick);
      const Answer& answer = AnswerFor(started_[id]);
      if (answer.fails) {
        ended.push_back({id, std::unexpected(answer.text)});
      } else {
        ended.push_back({id, answer.text});
      }
    }
    return ended;
  }

  size_t BytesHeld() const override { return 0; }

  const std::vector<std::string>& started() const { return started_; }
  const Answer& AnswerFor(const std::string& address) const {
    return answers_[std::hash<std::string>()(address) % answers_.size()];
  }

 private:
  std::vector<Answer> answers_;
  std::minstd_rand random_;
  std::vector<std::string> started_;
  std::vector<Id> running_;
};

// Records every address asked for, in order, and passes on.
class AskedFetcher : public Fetcher {
 public:
  explicit AskedFetcher(Fetcher& inner) : inner_(inner) {}
  void Expect(Upcoming upcoming) override {
    inner_.Expect(std::move(upcoming));
  }
  void ExpectLater(std::vector<std::string> addresses) override {
    inner_.ExpectLater(std::move(addresses));
  }
  std::expected<std::string, std::string> Get(
      const std::string& address) override {
    asked_.push_back(address);
    return inner_.Get(address);
  }
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  Fetcher& inner_;
  std::vector<std::string> asked_;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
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
      pattern, text,
      [](const GroupList& groups, std::string& out) { out.append(groups[0]); });
  FUZZ_CHECK(kept == text, kept);

  std::vector<std::string_view> matches;
  const std::string dropped = ReplaceAllStringSubmatchFunc(
      pattern, text, [&](const GroupList& groups, std::string&) {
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
      pattern, text, [&](const GroupList&, std::string& out) {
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
      pattern, edited, [&](const GroupList& groups, std::string& out) {
        FUZZ_CHECK(
            edited_count < matches.size() && groups[0] == matches[edited_count],
            groups[0]);
        out.append("\x01")
            .append(std::to_string(edited_count++))
            .append("\x01");
      });
  FUZZ_CHECK(edited == want_marked, edited);

  // Handed on in pieces, the same text once joined.
  std::string joined;
  size_t sunk_count = 0;
  ReplaceAllStringSubmatchFuncToSink(
      pattern, text,
      [&](const GroupList&, std::string& out) {
        out.append("\x01").append(std::to_string(sunk_count++)).append("\x01");
      },
      [&joined](std::string_view piece) { joined.append(piece); });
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
  if (EndsWith(reference, ".png")) return "image/png";
  if (EndsWith(reference, ".jpg") || EndsWith(reference, ".jpeg")) {
    return "image/jpeg";
  }
  if (EndsWith(reference, ".gif")) return "image/gif";
  return std::nullopt;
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

// What the pass callback must append for one match, and the line it must
// print, if any; fetching goes through `fetcher`'s next answer.
struct Expected {
  std::string text;
  std::optional<std::string> line;
  std::optional<std::string> fetched;  // the address asked for, if any
};

Expected Model(Kind kind, std::string_view base, const GroupList& groups,
               const TurnTransfers& transfers, const AskedFetcher& fetcher) {
  const std::string_view reference = ReferenceOf(kind, groups);
  if (HasScheme(reference, "data")) return {std::string(groups[0]), {}, {}};
  auto address = ResolveReference(base, reference);
  if (!address) {
    const std::string shown = EncodeUnsafeBytes(reference);
    return {Marker(shown), SkipLine(shown, address.error()), {}};
  }
  std::optional<std::string_view> type;
  if (kind == Kind::kImage) {
    type = MediaType(reference);
    if (!type) {
      return {Marker(*address), SkipLine(*address, "unknown file type"), {}};
    }
  }
  const Answer& answer = transfers.AnswerFor(*address);
  if (answer.fails) {
    return {Marker(*address), SkipLine(*address, answer.text), *address};
  }
  switch (kind) {
    case Kind::kImage:
      return {"<img " + std::string(groups[2]) + " src=\"data:" +
                  std::string(*type) + ";base64," + PlainBase64(answer.text) +
                  "\" " + std::string(groups[5]) + " />",
              {},
              *address};
    case Kind::kStylesheet:
      return {"\n<style type='text/css'>" +
                  EscapeEndTags(answer.text, "style") + "</style>\n",
              {},
              *address};
    case Kind::kScript:
      return {"\n<script type='text/javascript'>" +
                  EscapeEndTags(answer.text, "script") + "</script>\n",
              {},
              *address};
  }
  return {};
}

// Runs the pass with its own callback, its matches announced to the fetcher
// as a run does, and checks each replacement against the model; returns
// the new text.
std::string RunPass(const pagepack::Pass& pass, Kind kind,
                    std::string_view base, std::string_view text,
                    const TurnTransfers& transfers, AskedFetcher& fetcher) {
  std::vector<std::string> lines;
  const PassContext context{
      std::string(base), &fetcher,
      [&lines](std::string_view line) { lines.emplace_back(line); }};
  const Matches matches(Compiled(kind), text);
  fetcher.Expect(
      [&, next = size_t{0},
       groups = GroupList()]() mutable -> std::optional<std::string> {
        while (next < matches.size()) {
          matches.Groups(next++, groups);
          if (auto address = pass.fetches(context, groups)) return address;
        }
        return std::nullopt;
      });
  std::string out_text;
  ReplaceAllStringSubmatchFunc(
      matches,
      [&](const GroupList& groups, std::string& out) {
        const Expected want = Model(kind, base, groups, transfers, fetcher);
        const std::string before = out;
        const size_t asked = fetcher.asked().size();
        const size_t printed = lines.size();
        pass.callback(context, groups, out);
        FUZZ_CHECK(StartsWith(out, before), groups[0]);
        FUZZ_CHECK(std::string_view(out).substr(before.size()) == want.text,
                   out.substr(before.size()));
        FUZZ_CHECK(fetcher.asked().size() == asked + (want.fetched ? 1 : 0),
                   groups[0]);
        if (want.fetched) {
          FUZZ_CHECK(fetcher.asked().back() == *want.fetched,
                     fetcher.asked().back());
        }
        FUZZ_CHECK(lines.size() == printed + (want.line ? 1 : 0), groups[0]);
        if (want.line) FUZZ_CHECK(lines.back() == *want.line, lines.back());
      },
      out_text);
  fetcher.Expect(nullptr);
  return out_text;
}

}  // namespace
}  // namespace pagepack

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pagepack;
  FuzzedDataProvider provider(data, size);
  static const char* const kBases[] = {
      "http://h/docs/", "http://h/docs/index.html", "https://h:8080/a?q#f"};
  const uint8_t base_choice = provider.ConsumeIntegral<uint8_t>();
  const std::string base = base_choice < 3 * 64
                               ? kBases[base_choice % 3]
                               : provider.ConsumeRandomLengthString(64);
  std::vector<Answer> answers(provider.ConsumeIntegralInRange<int>(1, 4));
  for (Answer& answer : answers) {
    answer.fails = provider.ConsumeBool();
    answer.text = provider.ConsumeRandomLengthString(256);
  }
  const uint32_t seed = provider.ConsumeIntegral<uint32_t>();
  const std::string page = provider.ConsumeRemainingBytesAsString();

  TurnTransfers transfers(std::move(answers), seed);
  AheadFetcher ahead(transfers, {1 + seed % 8, size_t{64} << 20});
  AskedFetcher fetcher(ahead);
  const std::vector<std::string> later =
      LaterAddresses(PassContext{base, &fetcher, [](std::string_view) {}}, page,
                     AheadFetcher::kMostLater);
  fetcher.ExpectLater(later);
  std::string text = page;
  for (size_t i = 0; i < std::size(kPasses); ++i) {
    CheckMatching(kKinds[i], text);
    text = RunPass(kPasses[i], kKinds[i], base, text, transfers, fetcher);
  }
  // One transfer for each body asked for; the only others were for
  // addresses foreseen for a later pass that it did not ask for.
  std::map<std::string, int> unasked;
  for (const std::string& address : transfers.started()) ++unasked[address];
  for (const std::string& address : fetcher.asked()) {
    FUZZ_CHECK(--unasked[address] >= 0, address);
  }
  for (const std::string& address : later) --unasked[address];
  for (const auto& [address, count] : unasked) {
    FUZZ_CHECK(count <= 0, address);
  }
  return 0;
}
