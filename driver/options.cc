/*
 * Parses the command line against a table of flags, and writes the option listing and usage texts.
 * Each Flag ties a name, help and default to a member of Options through a pointer to member, so
 * ParseOptions fills defaults, looks names up and assigns values from the same table that
 * OptionListing prints. Refusals and help requests come back as an OptionError of status 2 whose
 * text ends in the generic usage; QuoteForListing decodes UTF-8 to escape a default for display.
 */
#include "driver/options.h"

#include <algorithm>
#include <cstdio>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/utf8.h"

namespace pagepack {
namespace {

struct Flag {
  const char* name;
  const char* help;
  std::string default_value;
  std::string Options::*field;
};

// Built per call because the -target default is `home`; ParseOptions searches it by name, and the
// listing prints it in this order.
std::vector<Flag> Flags(const std::string& home) {
  // Kept in name order, which is the listing's order.
  return {
      {"target", "Your target folder.", home, &Options::target},
      {"url", "URL to download.", "", &Options::url},
  };
}

// Characters outside ASCII that are not shown as they are: controls,
// format characters, separators other than the ASCII space, private use
// and noncharacters.
bool IsPrintable(char32_t r) {
  // Only 0x20 to 0x7e count as printable in ASCII, so DEL 0x7f is escaped; the next test's 0x80 to
  // 0xa0 covers the C1 controls and the no-break space.
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  if (r <= 0xa0 || r == 0xad) return false;
  if (r == 0x1680 || r == 0x180e) return false;
  if (r >= 0x2000 && r <= 0x200f) return false;
  if (r >= 0x2028 && r <= 0x202f) return false;
  if (r >= 0x205f && r <= 0x206f) return false;
  if (r == 0x3000 || r == 0xfeff) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  // Matches the last two code points of every plane, as 0xfffe, 0xffff, 0x1fffe and 0x10ffff.
  if ((r & 0xfffe) == 0xfffe) return false;
  if (r >= 0xe0000) return false;
  return true;
}

void AppendHex(std::string& out, const char* prefix, unsigned value,
               int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

std::string GenericUsage(std::string_view program, const std::string& home) {
  std::string text = "Usage of ";
  text.append(EscapeControlBytes(program)).append(":\n");
  text += OptionListing(home);
  return text;
}

// The complaint's line, the words it echoes with their control bytes
// escaped, then the generic usage.
OptionError Complaint(std::string_view message, std::string_view program,
                      const std::string& home) {
  std::string text = EscapeControlBytes(message);
  text += '\n';
  text += GenericUsage(program, home);
  return OptionError{std::move(text), 2};
}

// `url` without the spaces and C0 control bytes at its ends, as browsers
// read an address: a pasted line keeps its line end, "$(cat list)" its
// spaces.
std::string_view TrimUrl(std::string_view url) {
  // Every byte up to 0x20 is blank, spaces and C0 controls; the unsigned cast keeps bytes of 0x80
  // and above, so UTF-8 at the ends stays, and so does 0x7f.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && blank(url.front())) url.remove_prefix(1);
  while (!url.empty() && blank(url.back())) url.remove_suffix(1);
  return url;
}

}  // namespace

std::string QuoteForListing(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t r = 0;
    size_t length = DecodeUtf8(text, &r);
    // Length 0 means the bytes at the front do not decode; only the first byte is escaped as \xNN
    // and decoding restarts at the next, so an overlong \xc0\xaf becomes two escapes.
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintable(r)) {
      out.append(text.substr(0, length));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x80) {
            AppendHex(out, "\\x", r, 2);
          } else if (r < 0x10000) {
            AppendHex(out, "\\u", r, 4);
          } else {
            AppendHex(out, "\\U", r, 8);
          }
      }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string OptionListing(const std::string& home) {
  std::string text;
  for (const Flag& flag : Flags(home)) {
    text.append("  -").append(flag.name).append(" string\n    \t");
    text.append(flag.help);
    if (!flag.default_value.empty()) {
      text.append(" (default ")
          .append(QuoteForListing(flag.default_value))
          .append(")");
    }
    text += '\n';
  }
  return text;
}

std::string UsageText(std::string_view program, const std::string& home) {
  std::string text = "Usage: ";
  text.append(EscapeControlBytes(program))
      .append(" -url [URL] [-target [TARGET]]\n");
  text += OptionListing(home);
  return text;
}

std::expected<Options, OptionError> ParseOptions(
    std::string_view program, const std::vector<std::string>& args,
    const std::string& home) {
  const std::vector<Flag> flags = Flags(home);
  Options options;
  // Defaults are written first through the member pointers, so a flag not given keeps its default
  // and a repeated flag's last value wins.
  for (const Flag& flag : flags) options.*flag.field = flag.default_value;

  bool target_given = false;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i];
    if (IsSystemHelpWord(word)) {
      return std::unexpected(OptionError{GenericUsage(program, home), 2});
    }
    // A plain word, a lone "-" or an empty word ends parsing; the words from here on are ignored.
    if (word.size() < 2 || word[0] != '-') break;
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = std::string_view(word).substr(dashes);
    // Refuses a third dash or an empty name before "=", as in ---url or -=x.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(
          Complaint("bad flag syntax: " + word, program, home));
    }
    ++i;
    std::string_view value;
    bool has_value = false;
    if (size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    auto flag = std::find_if(flags.begin(), flags.end(),
                             [&](const Flag& f) { return f.name == name; });
    if (flag == flags.end()) {
      if (name == "help" || name == "h") {
        return std::unexpected(OptionError{GenericUsage(program, home), 2});
      }
      return std::unexpected(
          Complaint("flag provided but not defined: -" + std::string(name),
                    program, home));
    }
    if (!has_value) {
      if (i >= args.size()) {
        return std::unexpected(Complaint(
            "flag needs an argument: -" + std::string(name), program, home));
      }
      // The next word is taken whatever it starts with, so -url -target sets the url to "-target".
      value = args[i++];
    }
    if (flag->field == &Options::url) value = TrimUrl(value);
    options.*flag->field = std::string(value);
    // Only an explicit -target is checked below; the default home is not passed to FolderMistake.
    if (flag->field == &Options::target) target_given = true;
  }
  // A folder the system's command line has mangled would swallow the words
  // after it, or fail only once the page is downloaded.
  if (target_given) {
    const std::string mistake = FolderMistake(options.target);
    if (!mistake.empty()) {
      return std::unexpected(
          Complaint("The target folder '" + options.target + "' " + mistake,
                    program, home));
    }
  }
  return options;
}

}  // namespace pagepack
