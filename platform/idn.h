// Host names beyond ASCII, as a request must name them.
#ifndef PAGEPACK_PLATFORM_IDN_H_
#define PAGEPACK_PLATFORM_IDN_H_

#include <expected>
#include <string>
#include <string_view>

namespace pagepack {

// `host`, UTF-8, in the international ASCII form of IDNA 2008
// (bücher.example -> xn--bcher-kva.example); a host in ASCII as it is.
// Fails with the converter's text when `host` is no valid name. The same
// whatever the locale.
std::expected<std::string, std::string> HostToAscii(std::string_view host);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_IDN_H_
