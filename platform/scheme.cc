#include "platform/scheme.h"

#include <algorithm>

#include "platform/ascii.h"

namespace pagepack {
namespace {

constexpr std::string_view kBeginsWith =
    "an address begins with http:// or https://";

// Schemes that other programs fetch or open, refused by name rather than
// called unknown. A one-letter scheme is a Windows drive ("C:\page.html").
constexpr std::string_view kRefused[] = {
    "about",       "blob",  "chrome", "data",    "dict", "file",   "ftp",
    "ftps",        "git",   "gopher", "gophers", "imap", "imaps",  "irc",
    "javascript",  "ldap",  "ldaps",  "mailto",  "mqtt", "news",   "nntp",
    "pop3",        "pop3s", "rtmp",   "rtsp",    "scp",  "sftp",   "smb",
    "smbs",        "smtp",  "smtps",  "ssh",     "tel",  "telnet", "tftp",
    "view-source", "ws",    "wss",
};

bool IsHostByte(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

// The length of `text`'s scheme, or 0 when it begins with none: a letter,
// then letters, digits, "+", "-" or ".", then ":" (RFC 3986, section 3.1).
size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  size_t end = 1;
  while (end < text.size() &&
         (IsAsciiAlpha(text[end]) || IsAsciiDigit(text[end]) ||
          text[end] == '+' || text[end] == '-' || text[end] == '.')) {
    ++end;
  }
  return end < text.size() && text[end] == ':' ? end : 0;
}

}  // namespace

bool IsHostAndPortWithoutScheme(std::string_view typed) {
  size_t colon = 0;
  if (typed.starts_with('[')) {
    colon = typed.find(']');
    if (colon == std::string_view::npos) return false;
    ++colon;
  } else {
    while (colon < typed.size() && IsHostByte(typed[colon])) ++colon;
    if (colon == 0) return false;
  }
  if (colon >= typed.size() || typed[colon] != ':') return false;
  size_t end = colon + 1;
  while (end < typed.size() && IsAsciiDigit(typed[end])) ++end;
  const size_t digits = end - colon - 1;
  if (digits == 0 || digits > 5) return false;
  return end == typed.size() || typed[end] == '/' || typed[end] == '?' ||
         typed[end] == '#';
}

std::string SchemeRefusal(std::string_view address) {
  if (IsHostAndPortWithoutScheme(address)) {
    return "no scheme: type http:// or https:// before the host and port";
  }
  const size_t length = SchemeLength(address);
  if (length == 0) return "no scheme: " + std::string(kBeginsWith);
  const std::string_view scheme = address.substr(0, length);
  std::string lower;
  for (char c : scheme) lower += AsciiLower(c);
  if (lower.size() == 1 ||
      std::ranges::find(kRefused, lower) != std::end(kRefused)) {
    return "only http and https addresses are fetched";
  }
  // A user name and password typed without a scheme ("alice:pw@h/") read
  // as the scheme "alice"; what was left out is the scheme.
  const std::string_view rest = address.substr(length + 1);
  if (!rest.starts_with("//") &&
      rest.substr(0, rest.find_first_of("/?#")).find('@') !=
          std::string_view::npos) {
    return "no scheme: " + std::string(kBeginsWith);
  }
  return "unknown scheme '" + std::string(scheme) +
         "': " + std::string(kBeginsWith);
}

}  // namespace pagepack
