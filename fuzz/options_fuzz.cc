// Fuzzes the command line: ParseOptions, OptionListing, UsageText and
// QuoteForListing; a complaint is one line whatever word it echoes.
//
// Input: words separated by NUL bytes; the first is the home folder (the
// default of -target), the others are the arguments after the program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/options.h"
#include "fuzz/check.h"

namespace pagepack {
namespace {

// CheckListing compares the usage line against a literal that contains this name, so the two must
// stay alike.
constexpr std::string_view kProgram = "pagepack";

// Encodes a code point in one to four bytes, chosen by its range; for example U+00E9 is 233, which
// gives 0xc0|3 = 0xc3 and 0x80|0x29 = 0xa9. Unquote calls it only after ruling out surrogates and
// values above U+10FFFF.
void AppendUtf8(std::string& out, uint32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xc0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3f));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xe0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (rune & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (rune & 0x3f));
  }
}

// Returns -1 for any byte that is not a hex digit, and Unquote treats that as a failed run.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads back what QuoteForListing wrote; fails the run on any text it could
// not have written.
std::string Unquote(std::string_view quoted) {
  // QuoteForListing's output must be wrapped in a pair of double quotes, so even an empty word
  // quotes to two bytes.
  FUZZ_CHECK(
      quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
      quoted);
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // Inside the quotes, a double quote may appear only as an escape.
    FUZZ_CHECK(c != '"', quoted);
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash that ends the body has nothing left to escape.
    FUZZ_CHECK(i + 1 < body.size(), quoted);
    char kind = body[++i];
    size_t digits = 0;
    switch (kind) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        FUZZ_CHECK(false && "unknown escape", quoted);
    }
    if (digits == 0) continue;
    FUZZ_CHECK(i + digits < body.size(), quoted);
    uint32_t value = 0;
    for (size_t d = 1; d <= digits; ++d) {
      int v = HexValue(body[i + d]);
      FUZZ_CHECK(v >= 0, quoted);
      value = value * 16 + v;
    }
    i += digits;
    if (kind == 'x') {
      out += static_cast<char>(value);
    } else {
      FUZZ_CHECK(value <= 0x10ffff && (value < 0xd800 || value > 0xdfff),
                 quoted);
      AppendUtf8(out, value);
    }
  }
  return out;
}

// True when `text` is valid UTF-8 (shortest forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    // Lead bytes 0x80 to 0xc1 are either continuation bytes or would only begin overlong two-byte
    // forms, and bytes from 0xf5 up would begin values above U+10FFFF, so all of them get length
    // 0.
    size_t length = c < 0x80   ? 1
                    : c < 0xc2 ? 0
                    : c < 0xe0 ? 2
                    : c < 0xf0 ? 3
                    : c < 0xf5 ? 4
                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Keeps the lead byte's payload bits: 0x7f >> 2 = 0x1f for two bytes, 0x0f for three and 0x07
    // for four.
    uint32_t rune = length == 1 ? c : c & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = text[i + k];
      if ((next & 0xc0) != 0x80) return false;
      rune = (rune << 6) | (next & 0x3f);
    }
    // Overlong three- and four-byte forms are caught here once the whole rune is known. Two-byte
    // overlong forms were already excluded by the 0xc2 bound.
    if ((length == 3 && rune < 0x800) || (length == 4 && rune < 0x10000) ||
        (rune >= 0xd800 && rune <= 0xdfff) || rune > 0x10ffff) {
      return false;
    }
    i += length;
  }
  return true;
}

// Every word has to survive a round trip through quoting and be written back as valid UTF-8 with
// no control byte. That keeps a listing on one line whatever the word holds.
void CheckQuote(std::string_view text) {
  const std::string quoted = QuoteForListing(text);
  FUZZ_CHECK(Unquote(quoted) == text, quoted);
  FUZZ_CHECK(IsValidUtf8(quoted), quoted);
  for (unsigned char c : quoted) FUZZ_CHECK(c >= 0x20 && c != 0x7f, quoted);
}

void CheckListing(const std::string& home) {
  // The default is mentioned only when the home folder is non-empty.
  std::string want = "  -target string\n    \tYour target folder.";
  if (!home.empty()) want += " (default " + QuoteForListing(home) + ")";
  want += "\n  -url string\n    \tURL to download.\n";
  const std::string listing = OptionListing(home);
  FUZZ_CHECK(listing == want, listing);
  FUZZ_CHECK(UsageText(kProgram, home) ==
                 "Usage: pagepack -url [URL] [-target [TARGET]]\n" + listing,
             home);
}

bool SameOptions(const std::expected<Options, OptionError>& a,
                 const std::expected<Options, OptionError>& b) {
  // Two results match when both are options with equal fields, or both are errors with equal text
  // and status.
  if (a.has_value() != b.has_value()) return false;
  if (a) return a->url == b->url && a->target == b->target;
  return a.error().text == b.error().text &&
         a.error().status == b.error().status;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test is needed because substr throws when its position passes the end.
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

// `word` without the bytes up to the space (C0 controls and spaces) at its
// ends, as the url option's value is taken.
std::string_view Trimmed(std::string_view word) {
  // Bytes from 0x80 upward count as content and are kept.
  while (!word.empty() && static_cast<unsigned char>(word.front()) <= 0x20) {
    word.remove_prefix(1);
  }
  while (!word.empty() && static_cast<unsigned char>(word.back()) <= 0x20) {
    word.remove_suffix(1);
  }
  return word;
}

// True when some word could have given `value` to the option `name`: as
// "-name=value" or "--name=value", or as the word after "-name"/"--name";
// with `trimmed`, once the word's value is Trimmed.
bool ComesFromWords(const std::vector<std::string>& args, std::string_view name,
                    std::string_view value, bool trimmed = false) {
  const std::string single = "-" + std::string(name);
  const std::string dashed = "-" + single;
  const auto same = [&](std::string_view given) {
    return (trimmed ? Trimmed(given) : given) == value;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    for (const std::string& flag : {single, dashed}) {
      // The value given in the "-name=value" form.
      if (word.starts_with(flag + "=") && same(word.substr(flag.size() + 1))) {
        return true;
      }
      // The value given as the word after the flag.
      if (word == flag && i + 1 < args.size() && same(args[i + 1])) {
        return true;
      }
    }
  }
  return false;
}

void CheckParse(const std::string& home, const std::vector<std::string>& args) {
  const auto parsed = ParseOptions(kProgram, args, home);
  if (!parsed) {
    const OptionError& error = parsed.error();
    // Every error, help included, must carry status 2 and end with the full listing.
    FUZZ_CHECK(error.status == 2, error.text);
    const std::string usage = "Usage of pagepack:\n" + OptionListing(home);
    FUZZ_CHECK(EndsWith(error.text, usage), error.text);
    // The complaint, if there is one, is whatever comes before the usage block.
    std::string_view message = std::string_view(error.text)
                                   .substr(0, error.text.size() - usage.size());
    FUZZ_CHECK(message.empty() ||
                   ((StartsWith(message, "bad flag syntax: ") ||
                     StartsWith(message, "flag provided but not defined: -") ||
                     StartsWith(message, "flag needs an argument: -")) &&
                    EndsWith(message, "\n")),
               error.text);
    // The complaint is one line whatever word it echoes: no control byte
    // before its line feed.
    for (size_t i = 0; i + 1 < message.size(); ++i) {
      // The last byte is skipped, since it is the line feed checked above.
      const auto c = static_cast<unsigned char>(message[i]);
      FUZZ_CHECK(c >= 0x20 && c != 0x7f, error.text);
    }
    if (message.empty()) {
      // Help is asked for by name only.
      bool asked = false;
      for (const std::string& word : args) {
        // Forms such as "-h=x" also count as asking for help.
        for (std::string_view help : {"-h", "-help", "--h", "--help"}) {
          asked = asked || word == help ||
                  StartsWith(word, std::string(help) + "=");
        }
      }
      FUZZ_CHECK(asked, error.text);
    }
    return;
  }

  const Options& options = *parsed;
  // A non-empty url must have come from some word once trimmed. The target must either equal the
  // home folder, its default, or have been given verbatim.
  FUZZ_CHECK(options.url.empty() ||
                 ComesFromWords(args, "url", options.url, /*trimmed=*/true),
             options.url);
  FUZZ_CHECK(
      options.target == home || ComesFromWords(args, "target", options.target),
      options.target);

  // Parsing stops at "--": whatever follows changes nothing.
  std::vector<std::string> longer = args;
  // Without the stop, "-bogus" would produce a "flag provided but not defined" error and "-url"
  // would take "-bogus" as its value.
  longer.push_back("--");
  longer.push_back("-url");
  longer.push_back("-bogus");
  FUZZ_CHECK(SameOptions(ParseOptions(kProgram, longer, home), parsed),
             options.url);

  // The options written back in either form give the same options.
  const std::vector<std::string> joined = {"-url=" + options.url,
                                           "--target=" + options.target};
  // The url is first here and last in `separate`, so the order of the flags must not change the
  // result either.
  FUZZ_CHECK(SameOptions(ParseOptions(kProgram, joined, home), parsed),
             options.url);
  const std::vector<std::string> separate = {"--target", options.target, "-url",
                                             options.url};
  FUZZ_CHECK(SameOptions(ParseOptions(kProgram, separate, home), parsed),
             options.url);
}

}  // namespace
}  // namespace pagepack

// Splits the input at NUL bytes; for example "h\0-url\0x" gives home "h" and the arguments "-url"
// and "x".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  while (true) {
    size_t nul = input.find('\0');
    words.emplace_back(input.substr(0, nul));
    // The text after the last NUL, even when empty, is a word too, so n NULs give n + 1 words.
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  // `words` always has at least one entry, so front() gives the home folder even for empty input.
  const std::string home = words.front();
  words.erase(words.begin());

  // The home folder is quoted as well, because the listing shows it as the default.
  pagepack::CheckQuote(home);
  for (const std::string& word : words) pagepack::CheckQuote(word);
  pagepack::CheckListing(home);
  pagepack::CheckParse(home, words);
  return 0;
}
