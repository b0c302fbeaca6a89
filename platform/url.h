// Address handling: splitting the page address, resolving the references
// found in a page, and showing addresses without their secrets.
//
// All functions take and return address text as bytes; nothing here touches
// the network. Boost.URL stays behind this header.
#ifndef PAGEPACK_PLATFORM_URL_H_
#define PAGEPACK_PLATFORM_URL_H_

#include <expected>
#include <string>
#include <string_view>

namespace pagepack {

// The page address as typed, ready to download, and as split by the
// RFC 3986 reference parser.
struct PageAddress {
  // What is downloaded: the address as typed with what an address cannot
  // carry percent-encoded (see ParsePageAddress).
  std::string encoded;
  std::string scheme;  // lower-cased; empty for a relative reference
  std::string host;    // with the port, if any, without user information
  std::string path;    // percent-decoded; may be empty
  // False when the parse finds no authority or an empty host: "http:/h/",
  // "http:///h/", "http://:80/".
  bool names_host = false;
};

// Parses `url`, a page address as a user typed it, as an RFC 3986 URI
// reference. What an address cannot carry (space, control bytes, bytes
// from 0x80 up and " < > \ ^ ` { | }) is percent-encoded first, as a
// browser does, so "http://h/a b.html" is "http://h/a%20b.html"; a "%" stays
// as typed, so an invalid escape such as "%zz" is refused rather than
// fetched as a path nobody typed.
//
// Fails with a reason in plain words that names the first character the
// parser does not take and its position, counted from 1 in the address as
// RedactPassword shows it: "unexpected ':' at position 10" for
// "127.0.0.1:8080", "'%' not followed by two hex digits at position 10"
// for "http://h/%zz". No character of a password is named. An address
// whose text looks like it holds a password that the parse reads as
// something else ("http://u:123/w@h/", where the parse finds the host u and
// the port 123) is refused too: one reading would send to one host what
// the other takes for the password of another. A bare host name parses as
// a path.
std::expected<PageAddress, std::string> ParsePageAddress(std::string_view url);

// Percent-encodes, byte by byte, what an address cannot carry: space,
// control bytes, bytes from 0x80 up and " < > \ ^ ` { | }. Existing %XX
// escapes and every other byte stay as they are.
std::string EncodeUnsafeBytes(std::string_view text);

// Resolves `reference` against the absolute address `base` as RFC 3986,
// section 5 says, after EncodeUnsafeBytes. Fails with the parser's error
// text when either cannot be parsed even then.
// Example: base http://h/docs/index.html, reference ../a.png -> http://h/a.png
std::expected<std::string, std::string> ResolveReference(
    std::string_view base, std::string_view reference);

// ResolveReference without its shortcut: every reference goes through the
// RFC 3986 parser. The shortcut joins a plain path onto a plain http(s) base
// directly, as most references in a page are; both must always agree.
std::expected<std::string, std::string> ResolveReferenceByParser(
    std::string_view base, std::string_view reference);

// `url` without its user information (user, password and "@"); returned
// unchanged when it does not parse or has none.
std::string WithoutUserInfo(std::string_view url);

// `url` with whatever looks like the password of user information
// replaced by xxxxx, for messages: http://user:xxxxx@host/p. Unchanged when
// nothing does. The text is read as typed, also where the address does not
// parse or parses otherwise. User information is looked for after leading
// spaces and control bytes, and after a scheme followed by two or more "/"
// or "\" (one after http or https); a user name (before the first ":")
// holds none of "@ / \ ? #". Where RFC 3986 finds user information, before
// the last "@" of the authority, that is what is hidden; else the password
// may hold "/", "\", "?" and "#" and ends at the last "@" before the next
// of those. A scheme followed by no slash or one may be a user name, and
// all after it is hidden.
// Examples: "http:/u:pw@h/" -> "http:/u:xxxxx@h/", "u:pw@h/" ->
// "u:xxxxx@h/", "http://u:p/w@h/" -> "http://u:xxxxx@h/",
// "http://h:8080/a@b" -> "http://h:xxxxx@b".
std::string RedactPassword(std::string_view url);

// True when `reference` names the scheme `scheme` (compared ASCII
// case-insensitively), e.g. HasScheme("DATA:image/png,...", "data").
bool HasScheme(std::string_view reference, std::string_view scheme);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_URL_H_
