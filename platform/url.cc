#include "platform/url.h"

#include <algorithm>
#include <array>
#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/relative_ref_rule.hpp>
#include <boost/url/rfc/uri_rule.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/ascii.h"
#include "platform/idn.h"

namespace pagepack {
namespace {

bool NeedsEncoding(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// A letter, digit, "+", "-" or ".": what a scheme holds after its first
// letter.
bool IsSchemeByte(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// Whether the "%" at `i` of `text` begins an escape.
bool BeginsEscape(std::string_view text, size_t i) {
  return i + 2 < text.size() && IsAsciiHexDigit(text[i + 1]) &&
         IsAsciiHexDigit(text[i + 2]);
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Where what looks like a password lies in an address as typed:
// [begin, end), `end` being the "@" that closes the user information.
struct PasswordSpan {
  size_t begin;
  size_t end;
};

// The password of user information that begins at `start` of `url`, read
// as RedactPassword says; nothing when no user information with a ":" is
// seen there.
std::optional<PasswordSpan> PasswordFrom(std::string_view url, size_t start) {
  const std::string_view rest = url.substr(start);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return PasswordSpan{start + colon + 1, start + at};
  }
  const size_t colon = rest.find_first_of(":@/\\?#");
  if (colon == std::string_view::npos || rest[colon] != ':') {
    return std::nullopt;
  }
  const size_t first_at = rest.find('@', colon);
  if (first_at == std::string_view::npos) return std::nullopt;
  const size_t next = rest.find_first_of("/\\?#", first_at);
  const size_t at = rest.substr(0, next).rfind('@');
  return PasswordSpan{start + colon + 1, start + at};
}

// The password of `url` as a user would have meant it, read textually (see
// RedactPassword). User information is looked for after leading spaces and
// control bytes, and after a scheme, its ":" and every slash and backslash
// that follow it, when there are two or more of them, or one after http or
// https ("http:/alice:pw@h/"). Otherwise the scheme may as well be a user
// name ("alice:pw@h/", "alice:/pw@h/"), and user information is looked for
// from the scheme on, which hides the most.
std::optional<PasswordSpan> FindPassword(std::string_view url) {
  size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) {
    ++start;
  }
  size_t colon = start;
  if (colon < url.size() && IsAsciiAlpha(url[colon])) {
    while (colon < url.size() && IsSchemeByte(url[colon])) ++colon;
  }
  const bool has_scheme =
      colon > start && colon < url.size() && url[colon] == ':';
  size_t after = has_scheme ? colon + 1 : start;
  while (after < url.size() && IsSlash(url[after])) ++after;
  if (!has_scheme) return PasswordFrom(url, after);
  const std::string_view scheme = url.substr(start, colon - start);
  const size_t slashes = after - (colon + 1);
  if (slashes >= 2 || (slashes == 1 && (EqualsIgnoringCase(scheme, "http") ||
                                        EqualsIgnoringCase(scheme, "https")))) {
    return PasswordFrom(url, after);
  }
  return PasswordFrom(url, start);
}

// Percent-encodes what an address cannot carry; a "%" that begins no
// escape too, unless `keep_percent`.
std::string Encode(std::string_view text, bool keep_percent) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool stray_percent = !keep_percent && c == '%' && !BeginsEscape(text, i);
    if (NeedsEncoding(c) || stray_percent) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The first "%" of `text` that begins no escape, or npos.
size_t StrayPercent(std::string_view text) {
  for (size_t i = text.find('%'); i != std::string_view::npos;
       i = text.find('%', i + 1)) {
    if (!BeginsEscape(text, i)) return i;
  }
  return std::string_view::npos;
}

// How far into `encoded` the parser got before it could take no more: the
// further of its two readings, as an absolute address and as a relative
// reference.
size_t FailureOffset(std::string_view encoded) {
  const char* const end = encoded.data() + encoded.size();
  const char* as_uri = encoded.data();
  (void)boost::urls::uri_rule.parse(as_uri, end);
  const char* as_relative = encoded.data();
  (void)boost::urls::relative_ref_rule.parse(as_relative, end);
  return static_cast<size_t>(std::max(as_uri, as_relative) - encoded.data());
}

// The byte of `typed` that its encoding, made by Encode keeping "%", holds
// at `offset`; typed.size() for the end.
size_t TypedOffset(std::string_view typed, size_t offset) {
  size_t encoded = 0;
  for (size_t i = 0; i < typed.size(); ++i) {
    encoded += NeedsEncoding(static_cast<unsigned char>(typed[i])) ? 3 : 1;
    if (offset < encoded) return i;
  }
  return typed.size();
}

// `c` in single quotes, written \xNN unless it is printable ASCII.
std::string QuotedByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string{'\'', c, '\''};
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', kHex[byte >> 4], kHex[byte & 0xf], '\''};
}

constexpr char kPasswordCharacter[] =
    "the password holds a character to percent-encode, such as '@' (%40), "
    "'/' (%2F), '?' (%3F) or '#' (%23)";

// Why `typed`, encoded as `encoded`, does not parse, the parser having
// stopped at `offset` of `encoded`. The position is counted as the address
// is shown, with its password as xxxxx; a failure within the password or at
// the "@" after it names no character.
std::string ParseFailure(std::string_view typed, std::string_view encoded,
                         size_t offset,
                         const std::optional<PasswordSpan>& password) {
  bool stray = false;
  if (size_t percent = StrayPercent(encoded); percent <= offset) {
    offset = percent;
    stray = true;
  }
  size_t at = TypedOffset(typed, offset);
  // An address that begins with a space or a control byte: the parser reads
  // on as if that were part of a path, but it is what is wrong.
  if (!typed.empty() && static_cast<unsigned char>(typed[0]) <= 0x20) {
    at = 0;
    stray = false;
  }
  if (password && at >= password->begin && at <= password->end) {
    return kPasswordCharacter;
  }
  if (at >= typed.size()) return "unexpected end of the address";
  size_t shown = at;
  if (password && at > password->end) {
    shown = at - (password->end - password->begin) + 5;
  }
  const std::string position = " at position " + std::to_string(shown + 1);
  if (stray) return "'%' not followed by two hex digits" + position;
  return "unexpected " + QuotedByte(typed[at]) + position;
}

// Boost.URL 1.81 takes, after an authority, a path that does not begin
// with "/", which RFC 3986 does not allow: it reads "http://u:p@ss@h/" as
// host "ss" and path "@h/", so part of a password would name the result
// file. Such an address is refused with the parser's text for input left
// over; returns nothing for any other.
std::optional<std::string> PathAfterAuthorityError(
    const boost::urls::url_view& view) {
  const std::string_view path = view.encoded_path();
  if (!view.has_authority() || path.empty() || path.front() == '/') {
    return std::nullopt;
  }
  return boost::system::error_code(boost::urls::grammar::error::leftover)
      .message();
}

// Bytes that an address carries as they are, and "/".
bool IsPlainPathByte(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// True when `path` has only plain bytes and no "." or ".." segment, so that
// removing dot segments leaves it as it is.
bool IsPlainPath(std::string_view path) {
  size_t segment = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string_view name = path.substr(segment, i - segment);
      if (name == "." || name == "..") return false;
      segment = i + 1;
    } else if (!IsPlainPathByte(path[i])) {
      return false;
    }
  }
  return true;
}

// The one resolution that almost every reference in a page needs, done
// without the general parser: a base "http://host[:port]/plain/path" or the
// same with https, and a reference that is a plain path, relative or from
// the root. Section 5.2 of RFC 3986 then comes down to joining the two, and
// gives what the general resolver gives. Nothing for any other base or
// reference, which the general resolver then takes.
std::optional<Address> ResolvePlainReference(const Address& base_address,
                                             std::string_view reference) {
  const std::string_view base = base_address.text();
  size_t authority = 0;
  if (base.starts_with("http://")) {
    authority = 7;
  } else if (base.starts_with("https://")) {
    authority = 8;
  } else {
    return std::nullopt;
  }
  size_t path = base.find('/', authority);
  if (path == std::string_view::npos) path = base.size();
  if (path == authority || base[path - 1] == ':') return std::nullopt;
  size_t port = 0;
  for (size_t i = authority; i < path; ++i) {
    const char c = base[i];
    if (c == ':' && port == 0 && i > authority) {
      port = i + 1;
    } else if (port != 0 ? !IsAsciiDigit(c)
                         : !((c >= 'a' && c <= 'z') || IsAsciiDigit(c) ||
                             c == '-' || c == '.')) {
      return std::nullopt;
    }
  }
  const std::string_view base_path = base.substr(path);
  if (!IsPlainPath(base_path) || reference.empty() ||
      reference.starts_with("//") || !IsPlainPath(reference)) {
    return std::nullopt;
  }

  std::string resolved;
  if (reference.front() == '/') {
    resolved.reserve(path + reference.size());
    resolved.append(base, 0, path).append(reference);
  } else if (base_path.empty()) {
    resolved.reserve(path + 1 + reference.size());
    resolved.append(base, 0, path).append("/").append(reference);
  } else {
    const size_t directory = base.rfind('/') + 1;
    resolved.reserve(directory + reference.size());
    resolved.append(base, 0, directory).append(reference);
  }
  Address::Parts parts;
  parts.scheme = {0, authority - 3};
  parts.has_authority = true;
  const size_t host_end = port == 0 ? path : port - 1;
  parts.host = {authority, host_end - authority};
  if (port != 0) parts.port = {port, path - port};
  parts.path = {path, resolved.size() - path};
  return Address(std::move(resolved), parts);
}

// `host` as an address shows it: the escapes of bytes from 0x80 up, those
// of a name beyond ASCII (b%C3%BCcher.example), decoded back into the bytes
// a user typed (bücher.example); every other byte as it is.
std::string DisplayHost(std::string_view host) {
  std::string shown;
  shown.reserve(host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && BeginsEscape(host, i)) {
      const std::string byte = PercentDecode(host.substr(i, 3));
      if (static_cast<unsigned char>(byte[0]) >= 0x80) {
        shown += byte;
        i += 2;
        continue;
      }
    }
    shown += host[i];
  }
  return shown;
}

// The Address of what `view` holds, written part by part so that each
// part's place is known; the host as DisplayHost shows it.
Address FromView(const boost::urls::url_view_base& view) {
  std::string text;
  text.reserve(view.buffer().size());
  Address::Parts parts;
  auto add = [&text](std::string_view part) {
    const Address::Span span{text.size(), part.size()};
    text.append(part);
    return span;
  };
  if (view.has_scheme()) {
    parts.scheme = add(view.scheme());
    text += ':';
  }
  parts.has_authority = view.has_authority();
  if (parts.has_authority) {
    text.append("//");
    parts.has_user_info = view.has_userinfo();
    parts.has_password = view.has_password();
    if (parts.has_user_info) {
      parts.user = add(view.encoded_user());
      if (parts.has_password) {
        text += ':';
        parts.password = add(view.encoded_password());
      }
      text += '@';
    }
    parts.host = add(DisplayHost(view.encoded_host()));
    if (view.has_port()) {
      text += ':';
      parts.port = add(view.port());
    }
  }
  parts.path = add(view.encoded_path());
  parts.has_query = view.has_query();
  if (parts.has_query) {
    text += '?';
    parts.query = add(view.encoded_query());
  }
  if (view.has_fragment()) text.append("#").append(view.encoded_fragment());
  return Address(std::move(text), parts);
}

// 1 when `segment` is "." and 2 when it is "..", each dot written as it is
// or as the escape %2E (either case), as browsers and RFC 3986's
// normalization (6.2.2.2) read them; else 0.
int DotSegment(std::string_view segment) {
  int dots = 0;
  while (!segment.empty() && dots < 3) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
               AsciiLower(segment[2]) == 'e') {
      segment.remove_prefix(3);
    } else {
      return 0;
    }
    ++dots;
  }
  return dots <= 2 ? dots : 0;
}

// RFC 3986, section 5.2.4, on a path as written: "." and ".." segments are
// those written so or with %2E for a dot; every other escape stays, so that
// a path keeps every byte that is not a dot segment, "%2F" included.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto drop_last_segment = [&out] {
    const size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    const size_t begin = in.front() == '/' ? 1 : 0;
    const size_t end = std::min(in.find('/', begin), in.size());
    const int dots = DotSegment(in.substr(begin, end - begin));
    if (dots == 0) {
      // The first segment, with the "/" before it, goes to the output.
      const size_t length = in.find('/', 1);
      out.append(in.substr(0, length));
      in.remove_prefix(std::min(length, in.size()));
    } else if (begin == 0) {
      // "./" and "../" at the start go, and a "." or ".." that is all.
      in.remove_prefix(std::min(end + 1, in.size()));
    } else {
      // "/." and "/.." leave their "/", the start of what follows; ".." also
      // drops the segment before it.
      in = end < in.size() ? in.substr(end) : std::string_view("/");
      if (dots == 2) drop_last_segment();
    }
  }
  return out;
}

// `reference` resolved against `base` as RFC 3986, section 5.2 says, on
// the parts as written: nothing is decoded or re-encoded on the way. With
// `for_request`, as a request sends it besides: the scheme in lower case
// and "/" for an empty path after a host.
std::string ResolveText(const boost::urls::url_view_base& base,
                        const boost::urls::url_view_base& reference,
                        bool for_request) {
  std::string_view scheme = base.scheme();
  const boost::urls::url_view_base* authority = &base;
  std::string path;
  const boost::urls::url_view_base* query = &reference;
  if (reference.has_scheme()) {
    scheme = reference.scheme();
    authority = &reference;
    path = RemoveDotSegments(reference.encoded_path());
  } else if (reference.has_authority()) {
    authority = &reference;
    path = RemoveDotSegments(reference.encoded_path());
  } else if (reference.encoded_path().empty()) {
    path = base.encoded_path();
    if (!reference.has_query()) query = &base;
  } else if (reference.encoded_path().front() == '/') {
    path = RemoveDotSegments(reference.encoded_path());
  } else {
    std::string merged;
    const std::string_view base_path = base.encoded_path();
    if (base.has_authority() && base_path.empty()) {
      merged = "/";
    } else {
      merged = base_path.substr(0, base_path.rfind('/') + 1);
    }
    merged.append(reference.encoded_path());
    path = RemoveDotSegments(merged);
  }
  std::string text(scheme);
  if (for_request) {
    for (char& c : text) c = AsciiLower(c);
    if (authority->has_authority() && path.empty()) path = "/";
  }
  text += ':';
  if (authority->has_authority()) {
    text.append("//").append(authority->encoded_authority());
  } else if (path.starts_with("//")) {
    // Without an authority to its left, a path that begins with "//" would
    // read as one ("http://b/x" from "http:/a/..//b/x"): it is written as
    // the same path in a form that cannot.
    text.append("/.");
  }
  text.append(path);
  if (query->has_query()) text.append("?").append(query->encoded_query());
  if (reference.has_fragment()) {
    text.append("#").append(reference.encoded_fragment());
  }
  return text;
}

// The Address of `text`, made by ResolveText, unless it would read back as
// another address (never expected: see ResolveText), which is refused
// rather than fetched from a host nobody named.
std::expected<Address, std::string> Reread(std::string text,
                                           bool has_authority) {
  text = EncodeUnsafeBytes(text);
  auto reread = boost::urls::parse_uri(text);
  if (!reread || reread->has_authority() != has_authority) {
    return std::unexpected(std::string(
        "the address resolves to one that would read as another address"));
  }
  return FromView(*reread);
}

}  // namespace

std::expected<PageAddress, std::string> ParsePageAddress(std::string_view url) {
  std::string encoded = Encode(url, /*keep_percent=*/true);
  const std::optional<PasswordSpan> password = FindPassword(url);
  auto parsed = boost::urls::parse_uri_reference(encoded);
  if (!parsed) {
    return std::unexpected(
        ParseFailure(url, encoded, FailureOffset(encoded), password));
  }
  const boost::urls::url_view& view = *parsed;
  if (PathAfterAuthorityError(view)) {
    const auto path_offset =
        static_cast<size_t>(view.encoded_path().data() - encoded.data());
    return std::unexpected(ParseFailure(url, encoded, path_offset, password));
  }
  // Dot segments go as a request sends them (the address resolved against
  // itself); a relative reference (a bare host name) is requested as it
  // stands, and refused.
  PageAddress page;
  if (view.has_scheme()) {
    auto address = Reread(ResolveText(view, view, /*for_request=*/true),
                          view.has_authority());
    if (!address) return std::unexpected(std::move(address.error()));
    page.address = std::move(*address);
  } else {
    page.address = FromView(view);
  }
  page.host = DisplayHost(view.encoded_host());
  if (view.has_port()) page.host.append(":").append(view.port());
  page.path = view.path();
  return page;
}

std::expected<Address, std::string> ParseAddress(std::string_view text) {
  const std::string encoded = EncodeUnsafeBytes(text);
  auto view = boost::urls::parse_uri(encoded);
  if (!view) return std::unexpected(view.error().message());
  if (auto error = PathAfterAuthorityError(*view)) {
    return std::unexpected(std::move(*error));
  }
  return FromView(*view);
}

std::string EncodeUnsafeBytes(std::string_view text) {
  return Encode(text, /*keep_percent=*/false);
}

std::expected<Address, std::string> ResolveReference(
    const Address& base, std::string_view reference) {
  if (auto plain = ResolvePlainReference(base, reference)) {
    return std::move(*plain);
  }
  return ResolveReferenceByParser(base, reference);
}

namespace {

// `reference`, as a page or a Location header holds it, resolved against
// `base` (see ResolveText), and read back.
std::expected<Address, std::string> Resolve(const Address& base,
                                            std::string_view reference,
                                            bool for_request) {
  const std::string encoded_base = EncodeUnsafeBytes(base.text());
  auto base_view = boost::urls::parse_uri(encoded_base);
  if (!base_view) return std::unexpected(base_view.error().message());
  // Why the reference does not parse, in words, as its skip line shows it.
  const std::string encoded_reference = EncodeUnsafeBytes(reference);
  const std::optional<PasswordSpan> password = FindPassword(encoded_reference);
  auto reference_view = boost::urls::parse_uri_reference(encoded_reference);
  if (!reference_view) {
    return std::unexpected(ParseFailure(encoded_reference, encoded_reference,
                                        FailureOffset(encoded_reference),
                                        password));
  }
  if (PathAfterAuthorityError(*reference_view)) {
    const auto path_offset = static_cast<size_t>(
        reference_view->encoded_path().data() - encoded_reference.data());
    return std::unexpected(ParseFailure(encoded_reference, encoded_reference,
                                        path_offset, password));
  }
  const bool has_authority =
      reference_view->has_authority() ||
      (!reference_view->has_scheme() && base_view->has_authority());
  return Reread(ResolveText(*base_view, *reference_view, for_request),
                has_authority);
}

}  // namespace

std::expected<Address, std::string> ResolveReferenceByParser(
    const Address& base, std::string_view reference) {
  return Resolve(base, reference, /*for_request=*/false);
}

std::expected<Address, std::string> ResolveRedirect(const Address& from,
                                                    std::string_view location) {
  return Resolve(from, location, /*for_request=*/true);
}

Address WithoutUserInfo(const Address& address) {
  if (!address.has_user_info()) return address;
  std::string text = address.text();
  // User information begins after "scheme://" and ends where the host does.
  const size_t user = address.scheme().size() + 3;
  const size_t host =
      static_cast<size_t>(address.host().data() - address.text().data());
  text.erase(user, host - user);
  // The same address less a part: it parses as it did.
  text = EncodeUnsafeBytes(text);
  auto view = boost::urls::parse_uri(text);
  return view ? FromView(*view) : address;
}

std::expected<std::string, std::string> RequestHost(const Address& address) {
  const std::string_view host = address.host();
  if (host.starts_with("[")) return std::string(host);
  return HostToAscii(PercentDecode(host));
}

std::string WithPasswordHidden(const Address& address) {
  // Without a host, a password may still be read into the path
  // ("ref:pw@h/x.png"): what looks like one is hidden.
  if (!address.has_authority() || address.host().empty()) {
    return RedactPassword(address.text());
  }
  if (!address.has_password()) return address.text();
  const std::string& text = address.text();
  const auto begin =
      static_cast<size_t>(address.password().data() - text.data());
  std::string shown = text.substr(0, begin);
  shown += "xxxxx";
  shown += text.substr(begin + address.password().size());
  return shown;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && BeginsEscape(text, i)) {
      auto hex = [](char c) {
        return IsAsciiDigit(c) ? c - '0' : AsciiLower(c) - 'a' + 10;
      };
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string RedactPassword(std::string_view url) {
  // An address that parses with a host holds a password only in the user
  // information the parse finds: "http://h:8080/@user" holds none.
  const std::string encoded = Encode(url, /*keep_percent=*/true);
  auto view = boost::urls::parse_uri_reference(encoded);
  if (view && !PathAfterAuthorityError(*view) && view->has_authority() &&
      !view->encoded_host().empty()) {
    if (!view->has_password()) return std::string(url);
    const std::string_view password = view->encoded_password();
    const auto begin = static_cast<size_t>(password.data() - encoded.data());
    const size_t typed_begin = TypedOffset(url, begin);
    const size_t typed_end = TypedOffset(url, begin + password.size());
    std::string out(url.substr(0, typed_begin));
    out += "xxxxx";
    out += url.substr(typed_end);
    return out;
  }
  const std::optional<PasswordSpan> found = FindPassword(url);
  if (!found) return std::string(url);
  std::string out(url.substr(0, found->begin));
  out += "xxxxx";
  out += url.substr(found->end);
  return out;
}

std::string HidePasswordsIn(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 3)) {
    // The address around the mark: from its scheme to the first space,
    // quote or angle bracket after it.
    size_t begin = mark;
    while (begin > copied && IsSchemeByte(text[begin - 1])) --begin;
    size_t end = text.find_first_of(" \t\r\n'\"<>", mark);
    if (end == std::string_view::npos) end = text.size();
    out.append(text, copied, begin - copied);
    out.append(RedactPassword(text.substr(begin, end - begin)));
    copied = end;
    mark = end > mark + 3 ? end - 3 : mark;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

namespace {

// The port `address` is reached on: its own, or its scheme's.
std::string_view EffectivePort(const Address& address) {
  if (!address.port().empty()) return address.port();
  if (EqualsIgnoringCase(address.scheme(), "https")) return "443";
  if (EqualsIgnoringCase(address.scheme(), "http")) return "80";
  return "";
}

// `address` as a Referer may name it: without user information and
// fragment, or, with `origin_only`, its scheme, host and port and "/".
std::string RefererText(const Address& address, bool origin_only) {
  std::string text;
  for (char c : address.scheme()) text += AsciiLower(c);
  // A header holds ASCII: a name beyond it in its international form.
  auto host = RequestHost(address);
  text.append("://").append(host ? *host : std::string(address.host()));
  if (!address.port().empty()) text.append(":").append(address.port());
  if (origin_only) return text + "/";
  text.append(address.path().empty() ? std::string_view("/") : address.path());
  if (address.has_query()) text.append("?").append(address.query());
  return text;
}

}  // namespace

namespace {

// The eight 16-bit groups of an IPv6 address written as RFC 4291 allows
// (groups of one to four hex digits, one "::" for a run of zeros, the last
// 32 bits as a dotted IPv4 address); nothing for any other text.
std::optional<std::array<uint16_t, 8>> Ipv6Groups(std::string_view text) {
  std::array<uint16_t, 8> groups{};
  size_t count = 0;
  std::optional<size_t> gap;  // where "::" stands, in groups
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    if (count == 8) return std::nullopt;
    const size_t end = std::min(text.find(':'), text.size());
    const std::string_view group = text.substr(0, end);
    if (group.find('.') != std::string_view::npos) {
      // A dotted IPv4 address ends the text and fills two groups.
      if (end != text.size() || count > 6) return std::nullopt;
      unsigned value = 0;
      size_t parts = 0;
      size_t digits = 0;
      for (size_t i = 0; i <= group.size(); ++i) {
        if (i == group.size() || group[i] == '.') {
          if (digits == 0 || value > 255) return std::nullopt;
          groups[count + parts / 2] |=
              static_cast<uint16_t>(value << (parts % 2 == 0 ? 8 : 0));
          ++parts;
          value = 0;
          digits = 0;
        } else if (IsAsciiDigit(group[i]) && digits < 3) {
          value = value * 10 + static_cast<unsigned>(group[i] - '0');
          ++digits;
        } else {
          return std::nullopt;
        }
      }
      if (parts != 4) return std::nullopt;
      count += 2;
      text = {};
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      if (!IsAsciiHexDigit(c)) return std::nullopt;
      value = value * 16 +
              static_cast<unsigned>(IsAsciiDigit(c) ? c - '0'
                                                    : AsciiLower(c) - 'a' + 10);
    }
    groups[count++] = static_cast<uint16_t>(value);
    text.remove_prefix(end);
    if (text.starts_with("::")) {
      if (gap) return std::nullopt;
      gap = count;
      text.remove_prefix(2);
    } else if (text.starts_with(":")) {
      text.remove_prefix(1);
      if (text.empty()) return std::nullopt;  // a ":" at the end
    }
  }
  if (gap) {
    if (count == 8) return std::nullopt;
    std::move_backward(groups.begin() + *gap, groups.begin() + count,
                       groups.end());
    std::fill(groups.begin() + *gap, groups.begin() + (8 - (count - *gap)), 0);
  } else if (count != 8) {
    return std::nullopt;
  }
  return groups;
}

// Whether `a` and `b` are one text but for the case of ASCII letters.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace

bool SameHost(std::string_view a, std::string_view b) {
  if (SameIgnoringCase(a, b)) return true;
  // "[0:0::1]" and "[::1]" are one address; a zone, after "%25", is text.
  auto literal = [](std::string_view host)
      -> std::optional<std::pair<std::array<uint16_t, 8>, std::string_view>> {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') {
      return std::nullopt;
    }
    host = host.substr(1, host.size() - 2);
    const size_t zone = std::min(host.find('%'), host.size());
    auto groups = Ipv6Groups(host.substr(0, zone));
    if (!groups) return std::nullopt;
    return std::pair(*groups, host.substr(zone));
  };
  const auto x = literal(a);
  const auto y = literal(b);
  return x && y && x->first == y->first &&
         SameIgnoringCase(x->second, y->second);
}

bool SameOrigin(const Address& a, const Address& b) {
  return a.has_authority() && b.has_authority() && !a.host().empty() &&
         EqualsIgnoringCase(a.scheme(), b.scheme()) &&
         SameHost(a.host(), b.host()) && EffectivePort(a) == EffectivePort(b);
}

Address WithUserInfoOf(const Address& target, const Address& from) {
  if (target.has_user_info() || !from.has_user_info() ||
      !SameOrigin(target, from)) {
    return target;
  }
  std::string text = target.text();
  std::string user_info(from.user());
  if (from.has_password()) user_info.append(":").append(from.password());
  text.insert(target.scheme().size() + 3, user_info + "@");
  auto address = ParseAddress(text);
  return address ? std::move(*address) : target;
}

std::optional<std::string> RefererFor(const Address& page,
                                      const Address& target) {
  if (SameOrigin(page, target)) return RefererText(page, false);
  if (EqualsIgnoringCase(page.scheme(), "https") &&
      !EqualsIgnoringCase(target.scheme(), "https")) {
    return std::nullopt;
  }
  return RefererText(page, true);
}

bool HasScheme(std::string_view reference, std::string_view scheme) {
  if (reference.size() <= scheme.size() || reference[scheme.size()] != ':') {
    return false;
  }
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (AsciiLower(reference[i]) != AsciiLower(scheme[i])) return false;
  }
  return true;
}

}  // namespace pagepack
