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

// The page address as split by the RFC 3986 reference parser.
struct PageAddress {
  std::string scheme;  // lower-cased; empty for a relative reference
  std::string host;    // with the port, if any, without user information
  std::string path;    // percent-decoded; may be empty
};

// Parses `url` as an RFC 3986 URI reference. Fails with the parser's error
// text, e.g. for an invalid percent escape or "127.0.0.1:8080" (a first path
// segment holding a colon). A bare host name parses as a path.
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

// `url` with the password of its user information replaced by xxxxx, for
// messages: http://user:xxxxx@host/p. Unchanged when there is no password.
std::string RedactPassword(std::string_view url);

// True when `reference` names the scheme `scheme` (compared ASCII
// case-insensitively), e.g. HasScheme("DATA:image/png,...", "data").
bool HasScheme(std::string_view reference, std::string_view scheme);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_URL_H_
