#include "platform/url.h"

#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <optional>

namespace pagepack {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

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

// Where the authority of `url` begins and ends, found textually so that
// addresses the parser refuses can still be shown without their password.
// Returns false when `url` has no authority.
bool FindAuthority(std::string_view url, size_t* begin, size_t* end) {
  size_t pos = 0;
  if (url.substr(0, 2) != "//") {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
      char c = url[i];
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      if (!alpha && !(i > 0 && other)) return false;
    }
    pos = colon + 1;
    if (url.substr(pos, 2) != "//") return false;
  }
  *begin = pos + 2;
  size_t stop = url.find_first_of("/?#", *begin);
  *end = stop == std::string_view::npos ? url.size() : stop;
  return true;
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
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '/';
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
std::optional<std::string> ResolvePlainReference(std::string_view base,
                                                 std::string_view reference) {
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
  bool in_port = false;
  for (size_t i = authority; i < path; ++i) {
    const char c = base[i];
    if (c == ':' && !in_port && i > authority) {
      in_port = true;
    } else if (in_port ? !(c >= '0' && c <= '9')
                       : !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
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
  return resolved;
}

}  // namespace

std::expected<PageAddress, std::string> ParsePageAddress(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return std::unexpected(parsed.error().message());
  if (auto error = PathAfterAuthorityError(*parsed)) {
    return std::unexpected(std::move(*error));
  }
  const boost::urls::url_view& view = *parsed;
  PageAddress address;
  address.scheme = std::string(view.scheme());
  for (char& c : address.scheme) c = AsciiLower(c);
  address.host = std::string(view.encoded_host_and_port());
  address.path = view.path();
  return address;
}

std::string EncodeUnsafeBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool stray_percent =
        c == '%' && !(i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
                      IsHexDigit(text[i + 2]));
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

std::expected<std::string, std::string> ResolveReference(
    std::string_view base, std::string_view reference) {
  if (auto plain = ResolvePlainReference(base, reference)) {
    return std::move(*plain);
  }
  return ResolveReferenceByParser(base, reference);
}

std::expected<std::string, std::string> ResolveReferenceByParser(
    std::string_view base, std::string_view reference) {
  std::string encoded_base = EncodeUnsafeBytes(base);
  std::string encoded_reference = EncodeUnsafeBytes(reference);
  auto base_view = boost::urls::parse_uri(encoded_base);
  if (!base_view) return std::unexpected(base_view.error().message());
  if (auto error = PathAfterAuthorityError(*base_view)) {
    return std::unexpected(std::move(*error));
  }
  auto reference_view = boost::urls::parse_uri_reference(encoded_reference);
  if (!reference_view) return std::unexpected(reference_view.error().message());
  if (auto error = PathAfterAuthorityError(*reference_view)) {
    return std::unexpected(std::move(*error));
  }
  boost::urls::url resolved;
  auto result = boost::urls::resolve(*base_view, *reference_view, resolved);
  if (!result) return std::unexpected(result.error().message());
  // Boost.URL 1.81 can write a result that reads back as another address:
  // removing dot segments from "http:/%2Fb/./x" leaves the path "//b/x",
  // written with no authority, which reads as host b. Such a result is
  // refused rather than fetched from a host the page never named.
  std::string address(resolved.buffer());
  auto reread = boost::urls::parse_uri(address);
  if (!reread || reread->has_authority() != resolved.has_authority() ||
      reread->encoded_path() != resolved.encoded_path()) {
    return std::unexpected(
        boost::system::error_code(boost::urls::grammar::error::mismatch)
            .message());
  }
  return address;
}

std::string WithoutUserInfo(std::string_view url) {
  size_t begin = 0, end = 0;
  if (!FindAuthority(url, &begin, &end)) return std::string(url);
  size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, begin));
  out += url.substr(begin + at + 1);
  return out;
}

std::string RedactPassword(std::string_view url) {
  size_t begin = 0, end = 0;
  if (!FindAuthority(url, &begin, &end)) return std::string(url);
  std::string_view authority = url.substr(begin, end - begin);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, begin + colon + 1));
  out += "xxxxx";
  out += url.substr(begin + at);
  return out;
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
