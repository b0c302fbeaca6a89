// The content codings of a response body (Content-Encoding), decoded as the
// body arrives: gzip and x-gzip, deflate with and without its zlib header,
// and, where the build has their libraries, br and zstd; identity is none.
// A body sent with several codings is decoded last one first.
//
// A coded body is whole only when every decoder reached the end of its
// stream (zlib's Z_STREAM_END, brotli's success, the end of a zstd frame):
// a body cut short decodes without an error as far as it goes, and is told
// from a whole one only so. Bytes after the end of a stream are ignored.
// zlib, brotli and zstd stay behind this header.
#ifndef PAGEPACK_PLATFORM_CONTENT_CODING_H_
#define PAGEPACK_PLATFORM_CONTENT_CODING_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pagepack {

// The Accept-Encoding a request sends: the codings ContentDecoder decodes.
// Example: "deflate, gzip, br, zstd"
const char* AcceptedCodings();

class ContentDecoder {
 public:
  // The decoder for a body sent with `codings` (a Content-Encoding value,
  // codings separated by commas, as several headers join); nullptr when it
  // names none but identity, or names one this build does not decode: such
  // a body is taken as it comes, as browsers take it.
  static std::unique_ptr<ContentDecoder> For(std::string_view codings);

  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  enum class Result { kOk, kUndecodable, kTooLarge };
  // Decodes `coded`, the next bytes of the body, appending what they decode
  // to `out`; kTooLarge, with decoding stopped, once `out` would grow past
  // `max_out` bytes.
  Result Decode(std::string_view coded, std::string& out, size_t max_out);

  // Whether every coding's stream has ended: the body is whole.
  bool Finished() const;

  // One coding's decoder.
  class Stage;

 private:
  explicit ContentDecoder(std::vector<std::unique_ptr<Stage>> stages);
  // In decoding order: the last coding sent first.
  std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_CONTENT_CODING_H_
