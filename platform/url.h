// Address handling: splitting the page address, resolving the references
// found in a page, and showing addresses without their secrets.
//
// All functions take and return address text as bytes; nothing here touches
// the network. Boost.URL stays behind this header.
#ifndef PAGEPACK_PLATFORM_URL_H_
#define PAGEPACK_PLATFORM_URL_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pagepack {

// An absolute address as the program's one parse reads it: the text that
// messages and markers show, and the parts a request is made of, each as
// written in the text (percent-encoded) and a view into it. Only the
// functions below make one; a default one is empty and names nothing.
class Address {
 public:
  // Where a part lies in the text.
  struct Span {
    size_t begin = 0;
    size_t size = 0;
  };
  struct Parts {
    Span scheme, user, password, host, port, path, query;
    bool has_authority = false;
    bool has_user_info = false;  // user information and its "@"
    bool has_password = false;   // a ":" in the user information
    bool has_query = false;      // a "?", even with nothing after it
  };

  Address() = default;
  // `parts` must describe `text`; only this file's functions make them.
  Address(std::string text, const Parts& parts)
      : text_(std::move(text)), parts_(parts) {}

  const std::string& text() const { return text_; }
  std::string_view scheme() const { return Part(parts_.scheme); }
  bool has_authority() const { return parts_.has_authority; }
  bool has_user_info() const { return parts_.has_user_info; }
  std::string_view user() const { return Part(parts_.user); }
  bool has_password() const { return parts_.has_password; }
  std::string_view password() const { return Part(parts_.password); }
  // Empty when the address names no host; an IP literal keeps its brackets.
  std::string_view host() const { return Part(parts_.host); }
  std::string_view port() const { return Part(parts_.port); }
  std::string_view path() const { return Part(parts_.path); }
  bool has_query() const { return parts_.has_query; }
  std::string_view query() const { return Part(parts_.query); }

 private:
  std::string_view Part(Span span) const {
    return std::string_view(text_).substr(span.begin, span.size);
  }
  std::string text_;
  Parts parts_;
};

// The page address as typed, ready to download, and as split by the
// RFC 3986 reference parser.
struct PageAddress {
  // What is downloaded: the address as typed with what an address cannot
  // carry percent-encoded (see ParsePageAddress), its scheme in lower case,
  // "/" for an empty path after a host and dot segments removed, as a
  // request sends it.
  Address address;
  std::string host;  // with the port, if any, without user information
  std::string path;  // percent-decoded; may be empty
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
// that parses with a host is read as RFC 3986 reads it, the authority
// ending at the first "/", "?" or "#" ("http://h:8080/@scope/" is the host
// h and the path /@scope/). A bare host name parses as a path, and an
// address without a host ("http:/h/") parses with none. The host of the
// result name is the address's as typed, escapes of bytes from 0x80 up
// decoded.
std::expected<PageAddress, std::string> ParsePageAddress(std::string_view url);

// Parses `text`, an absolute address, after EncodeUnsafeBytes, as it
// stands: nothing is normalized. Fails with the parser's error text.
std::expected<Address, std::string> ParseAddress(std::string_view text);

// Percent-encodes, byte by byte, what an address cannot carry: space,
// control bytes, bytes from 0x80 up and " < > \ ^ ` { | }. Existing %XX
// escapes and every other byte stay as they are.
std::string EncodeUnsafeBytes(std::string_view text);

// Resolves `reference` against `base` as RFC 3986, section 5 says, after
// EncodeUnsafeBytes. The resolution is this file's own, on Boost.URL's
// parse, because Boost.URL 1.81's `resolve` misreads escapes among dot
// segments: from "http:/%2Fb/./x" it leaves the path "//b/x" with no
// authority, which reads back as the host b, one the page never named. Fails
// with the reason in plain words when the reference cannot be parsed even
// then (the first character the parser does not take and its position in the
// encoded reference as RedactPassword shows it, as ParsePageAddress says), or
// when the result would read back as another address.
// Example: base http://h/docs/index.html, reference ../a.png -> http://h/a.png
std::expected<Address, std::string> ResolveReference(
    const Address& base, std::string_view reference);

// ResolveReference without its shortcut: every reference goes through the
// RFC 3986 parser. The shortcut joins a plain path onto a plain http(s) base
// directly, as most references in a page are; both must always agree.
std::expected<Address, std::string> ResolveReferenceByParser(
    const Address& base, std::string_view reference);

// Where a redirect's Location header value leads from `from`: resolved as
// a reference, then normalized as ParsePageAddress normalizes the page
// address, so that the hop is requested as it reads.
std::expected<Address, std::string> ResolveRedirect(const Address& from,
                                                    std::string_view location);

// `address` without its user information (user, password and "@").
Address WithoutUserInfo(const Address& address);

// The host a request for `address` names: an IP literal as it is; a name
// decoded and, beyond ASCII, in its international ASCII form (IDNA), so
// that neither the HTTP library nor the locale reads it again. Fails when
// the name cannot be converted.
std::expected<std::string, std::string> RequestHost(const Address& address);

// The text of `address` with the password of its user information, if it
// has one, written xxxxx: for messages about an address that parsed. An
// address without a host is shown as RedactPassword shows it.
std::string WithPasswordHidden(const Address& address);

// `text` with every %XX escape decoded into its byte.
std::string PercentDecode(std::string_view text);

// `url` with whatever looks like the password of user information
// replaced by xxxxx, for messages: http://user:xxxxx@host/p. Unchanged when
// nothing does. An address that parses with a host (after what it cannot
// carry is percent-encoded) is read as the parse reads it: only the
// password of its user information is hidden. Any other is read as typed,
// where it does not parse or parses without a host. User information is looked
// for after leading spaces and control bytes, and after a scheme followed by
// two or more "/" or "\" (one after http or https); a user name (before the
// first ":") holds none of "@ / \ ? #". Where RFC 3986 finds user information,
// before the last "@" of the authority, that is what is hidden; else the
// password may hold "/", "\", "?" and "#" and ends at the last "@" before the
// next of those. A scheme followed by no slash or one may be a user name, and
// all after it is hidden.
// Examples: "http:/u:pw@h/" -> "http:/u:xxxxx@h/", "u:pw@h/" ->
// "u:xxxxx@h/", "http://u:p/w@h/" -> "http://u:xxxxx@h/",
// "http://h:8080/a@b" unchanged.
std::string RedactPassword(std::string_view url);

// `text` with the password of every address in it (from a scheme and "://"
// to the next space, quote or angle bracket) hidden as RedactPassword
// hides it: for error texts of the HTTP library, which echo a proxy's
// address whole.
std::string HidePasswordsIn(std::string_view text);

// Whether hosts `a` and `b`, as an Address holds them, name one host: names
// compared ASCII case-insensitively, IPv6 literals as addresses, in any of
// their spellings ("[0:0::1]" is "[::1]").
bool SameHost(std::string_view a, std::string_view b);

// Whether `a` and `b` have one origin: scheme, host (SameHost) and port (a
// scheme's default port counting as written).
bool SameOrigin(const Address& a, const Address& b);

// `target` with the user information of `from` when it has none of its own
// and the two have one origin; else `target` as it is.
Address WithUserInfoOf(const Address& target, const Address& from);

// The Referer a browser sends by default (strict-origin-when-cross-origin)
// for `target` fetched for the page `page`: the page's address without
// user information and fragment to its own origin, only its origin ("/"
// after it) to others, and nothing from https to anything else; a host
// beyond ASCII in its international form.
std::optional<std::string> RefererFor(const Address& page,
                                      const Address& target);

// True when `reference` names the scheme `scheme` (compared ASCII
// case-insensitively), e.g. HasScheme("DATA:image/png,...", "data").
bool HasScheme(std::string_view reference, std::string_view scheme);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_URL_H_
