// The error texts for an address that is not fetched because of its scheme:
// none typed, one nobody knows, or one this program refuses (everything but
// http and https). They tell the person who typed the address what to type,
// where a library's own words ("Bad scheme") would read as a broken install.
#ifndef PAGEPACK_PLATFORM_SCHEME_H_
#define PAGEPACK_PLATFORM_SCHEME_H_

#include <string>
#include <string_view>

namespace pagepack {

// Why `address`, whose scheme is not http or https, is not fetched.
// Examples:
//   "example.org"        -> "no scheme: an address begins with http:// or
//                            https://"
//   "localhost:8080"     -> "no scheme: type http:// or https:// before the
//                            host and port"
//   "htp://example.org/" -> "unknown scheme 'htp': an address begins with
//                            http:// or https://"
//   "file:///etc/hosts"  -> "only http and https addresses are fetched"
std::string SchemeRefusal(std::string_view address);

// Whether `typed` is a host and port without a scheme ("127.0.0.1:8080",
// "localhost:8080/a", "[::1]:80"), which an address parser reads as a
// scheme and a path, or refuses when the host begins with a digit.
bool IsHostAndPortWithoutScheme(std::string_view typed);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_SCHEME_H_
