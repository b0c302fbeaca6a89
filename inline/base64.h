// Base64, for the image pass's data addresses: the bytes of every image of a
// page go through it, a few times the page's size in a large run.
//
// Where the processor has AVX2, 24 bytes become 32 characters a step; the
// rest, and every byte elsewhere, is encoded by a table of character pairs.
// base64_test.cc checks both against the plain six-bits-at-a-time encoding
// of testing/plain_base64.h.
#ifndef PAGEPACK_INLINE_BASE64_H_
#define PAGEPACK_INLINE_BASE64_H_

#include <string>
#include <string_view>

namespace pagepack {

// Appends `bytes` in base64 (RFC 4648, section 4: standard alphabet, "="
// padding, no line breaks). Example: "foob" -> "Zm9vYg=="
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_BASE64_H_
