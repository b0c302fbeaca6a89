// Fuzzes address handling: ParsePageAddress with ResultFileName,
// EncodeUnsafeBytes, ResolveReference, WithoutUserInfo and RedactPassword.
// Boost.URL, the parser under the program, tells what a parsed address
// holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/result_file.h"
#include "fuzz/check.h"
#include "platform/url.h"

namespace pagepack {
namespace {

bool IsUnsafe(unsigned char c) {
  return c <= 0x20 || c >= 0x7f ||
         std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Every byte of `text` either copied or, when unsafe or a "%" that begins no
// escape, written %XX in upper-case hex; nothing else.
void CheckEncoding(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string encoded = EncodeUnsafeBytes(text);
  size_t at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    const bool escape = c == '%' && i + 2 < text.size() &&
                        IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
    if (IsUnsafe(c) || (c == '%' && !escape)) {
      FUZZ_CHECK(encoded.compare(
                     at, 3, std::string{'%', kHex[c >> 4], kHex[c & 0xf]}) == 0,
                 encoded);
      at += 3;
    } else {
      FUZZ_CHECK(at < encoded.size() && encoded[at] == static_cast<char>(c),
                 encoded);
      ++at;
    }
  }
  FUZZ_CHECK(at == encoded.size(), encoded);
  FUZZ_CHECK(EncodeUnsafeBytes(encoded) == encoded, encoded);
}

void CheckFileName(std::string_view url, std::string_view target) {
  auto address = ParsePageAddress(url);
  if (!address) return;
  for (char c : address->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), url);
  FUZZ_CHECK(address->host.find_first_of("/?#@") == std::string::npos, url);

  const std::string name = ResultFileName(target, address->host, address->path);
  const std::string head = std::string(target) + "/[" + address->host + "] ";
  FUZZ_CHECK(name.compare(0, head.size(), head) == 0, name);
  FUZZ_CHECK(name.size() == head.size() + address->path.size() + 4, name);
  FUZZ_CHECK(name.compare(name.size() - 4, 4, ".htm") == 0, name);
  // The name stays in the target folder: after it, no folder separator.
  const std::string_view leaf =
      std::string_view(name).substr(target.size() + 1);
  FUZZ_CHECK(leaf.find('/') == std::string_view::npos, name);
}

bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

void CheckResolution(std::string_view base, std::string_view reference) {
  auto resolved = ResolveReference(base, reference);
  if (!resolved) return;
  const std::string& address = *resolved;
  for (unsigned char c : address) FUZZ_CHECK(!IsUnsafe(c), address);
  auto view = boost::urls::parse_uri(address);
  FUZZ_CHECK(view.has_value(), address);
  auto parsed = ParsePageAddress(address);
  FUZZ_CHECK(parsed.has_value() && !parsed->scheme.empty(), address);
  // An absolute address without dot segments resolves to itself. A result
  // may hold one: a path that would begin with "//" and has no authority to
  // its left is written "/.//", so as not to read as one.
  if (HasDotSegment(view->encoded_path())) return;
  auto again = ResolveReference(base, address);
  FUZZ_CHECK(again.has_value() && *again == address, address);
}

void CheckUserInfo(std::string_view url) {
  const std::string without = WithoutUserInfo(url);
  const std::string redacted = RedactPassword(url);
  // An address the program refuses is shown textually; nothing to compare
  // it with.
  auto view = boost::urls::parse_uri_reference(url);
  if (!view || !ParsePageAddress(url)) return;

  boost::urls::url want_without(*view);
  if (view->has_userinfo()) want_without.remove_userinfo();
  FUZZ_CHECK(without == want_without.buffer(), without);

  if (!view->has_password()) {
    FUZZ_CHECK(redacted == url, redacted);
    return;
  }
  boost::urls::url want_redacted(*view);
  want_redacted.set_encoded_password("xxxxx");
  FUZZ_CHECK(redacted == want_redacted.buffer(), redacted);
  auto shown = boost::urls::parse_uri_reference(redacted);
  FUZZ_CHECK(
      shown.has_value() && shown->encoded_password() == "xxxxx" &&
          shown->encoded_user() == view->encoded_user() &&
          shown->encoded_host_and_port() == view->encoded_host_and_port(),
      redacted);
}

}  // namespace
}  // namespace pagepack

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string url = provider.ConsumeRandomLengthString(512);
  const std::string target = provider.ConsumeRandomLengthString(64);
  const std::string reference = provider.ConsumeRemainingBytesAsString();

  pagepack::CheckEncoding(url);
  pagepack::CheckEncoding(reference);
  pagepack::CheckFileName(url, target);
  pagepack::CheckResolution(url, reference);
  pagepack::CheckUserInfo(url);
  return 0;
}
