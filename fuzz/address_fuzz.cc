// Fuzzes address handling: ParsePageAddress with ResultFileName, the parts
// of an Address, EncodeUnsafeBytes, ResolveReference, WithoutUserInfo and
// RedactPassword.
// Boost.URL, the parser under the program, tells what a parsed address
// holds. The same input also builds addresses in the forms a user types by
// mistake (one slash, no scheme, backslashes, "/" or "#" in the password,
// ...), whose password must never be shown nor reach a result name.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "driver/result_file.h"
#include "fuzz/check.h"
#include "platform/ascii.h"
#include "platform/file_names.h"
#include "platform/url.h"

namespace pagepack {
namespace {

bool IsUnsafe(unsigned char c) {
  return c <= 0x20 || c >= 0x7f ||
         std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Every byte of `text` either copied or, when unsafe or a "%" that begins no
// escape, written %XX in upper-case hex; nothing else.
void CheckEncoding(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string encoded = EncodeUnsafeBytes(text);
  size_t at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    const bool escape = c == '%' && i + 2 < text.size() &&
                        IsAsciiHexDigit(text[i + 1]) &&
                        IsAsciiHexDigit(text[i + 2]);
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

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// `address` carries nothing an address cannot carry, but in its host the
// bytes of a name beyond ASCII, as typed.
void CheckEncodedButTheHost(const Address& address) {
  const std::string& text = address.text();
  const auto host = static_cast<size_t>(address.host().data() - text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool in_host = i >= host && i < host + address.host().size();
    FUZZ_CHECK(c == '%' || !IsUnsafe(c) || (in_host && c >= 0x80), text);
  }
}

void CheckFileName(std::string_view url, std::string_view target) {
  auto address = ParsePageAddress(url);
  if (!address) return;
  const Address& request = address->address;
  for (char c : request.scheme()) FUZZ_CHECK(!IsAsciiUpper(c), url);
  FUZZ_CHECK(address->host.find_first_of("/?#@") == std::string::npos, url);
  // What is downloaded carries nothing an address cannot carry but a
  // host beyond ASCII as typed, and once encoded reads as the address that
  // was split, its parts where the Address has them.
  const std::string& text = request.text();
  CheckEncodedButTheHost(request);
  const std::string encoded = EncodeUnsafeBytes(text);
  auto view = boost::urls::parse_uri_reference(encoded);
  FUZZ_CHECK(view.has_value(), encoded);
  FUZZ_CHECK(EncodeUnsafeBytes(request.host()) == view->encoded_host() &&
                 view->port() == request.port() &&
                 view->encoded_path() == request.path() &&
                 view->encoded_query() == request.query() &&
                 view->has_query() == request.has_query() &&
                 view->encoded_user() == request.user() &&
                 view->encoded_password() == request.password(),
             text);

  const std::string name = ResultFileName(target, address->host, address->path);
  const std::string folder = PathInFolder(target, "");
  FUZZ_CHECK(name.compare(0, folder.size(), folder) == 0, name);
  // The name stays in the target folder: after it, no folder separator.
  const std::string_view leaf = std::string_view(name).substr(folder.size());
  FUZZ_CHECK(leaf.find('/') == std::string_view::npos, name);
  FUZZ_CHECK(leaf.ends_with(".htm"), name);
  // It fits the file system, whole when it can, else cut and marked.
  FUZZ_CHECK(NameLength(leaf) <= kLongestName, name);
  const std::string head = "[" + address->host + "] ";
  const size_t whole = head.size() + address->path.size() + 4;
  if (whole <= kLongestName) {
    FUZZ_CHECK(leaf.starts_with(head), name);
    FUZZ_CHECK(leaf.size() == whole, name);
  } else {
    FUZZ_CHECK(leaf.size() > kLongestName - 4, name);
    const std::string_view tail = leaf.substr(leaf.size() - 17);
    FUZZ_CHECK(
        tail[0] == '~' && tail.find_first_not_of("0123456789abcdef", 1) == 13,
        name);
  }
  // Nor a byte that would forge a console line or a terminal sequence.
  for (unsigned char c : leaf) FUZZ_CHECK(!IsControl(c), name);
}

bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // A dot may be written %2E, in either case.
    std::string segment(path.substr(start, end - start));
    for (size_t at; (at = segment.find("%2")) != std::string::npos &&
                    at + 2 < segment.size() &&
                    (segment[at + 2] == 'e' || segment[at + 2] == 'E');) {
      segment.replace(at, 3, ".");
    }
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

void CheckResolution(std::string_view base_text, std::string_view reference) {
  auto base = ParseAddress(base_text);
  if (!base) return;
  auto resolved = ResolveReference(*base, reference);
  if (!resolved) return;
  const std::string& address = resolved->text();
  CheckEncodedButTheHost(*resolved);
  const std::string encoded = EncodeUnsafeBytes(address);
  auto view = boost::urls::parse_uri(encoded);
  FUZZ_CHECK(view.has_value(), address);
  // Every resolved address is one the page parser takes.
  auto parsed = ParsePageAddress(address);
  FUZZ_CHECK(parsed.has_value() && !parsed->address.scheme().empty(), address);
  // An absolute address without dot segments resolves to itself. A result
  // may hold one: a path that would begin with "//" and has no authority to
  // its left is written "/.//", so as not to read as one.
  if (HasDotSegment(view->encoded_path())) return;
  auto again = ResolveReference(*base, address);
  FUZZ_CHECK(again.has_value() && again->text() == address, address);
}

void CheckUserInfo(std::string_view url) {
  const std::string redacted = RedactPassword(url);
  // An address the program refuses is shown textually; nothing to compare
  // it with. An address the parse reads without a host may look like it
  // holds a password ("http:/u:p@h/"), which is then hidden too: the
  // careless forms below check those.
  auto view = boost::urls::parse_uri_reference(url);
  auto address = ParsePageAddress(url);
  if (!view || !address) return;

  if (auto absolute = ParseAddress(url); absolute && view->has_scheme()) {
    const Address without = WithoutUserInfo(*absolute);
    boost::urls::url want_without(*view);
    if (view->has_userinfo()) want_without.remove_userinfo();
    // Escapes of bytes from 0x80 up in the host are written as those bytes.
    FUZZ_CHECK(
        PercentDecode(without.text()) == PercentDecode(want_without.buffer()),
        without.text());
    FUZZ_CHECK(!without.has_user_info() && without.host() == absolute->host() &&
                   without.path() == absolute->path(),
               without.text());
  }

  if (!view->has_password()) {
    FUZZ_CHECK(redacted == url || address->address.host().empty(), redacted);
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

// `text` with every byte of `banned` written as `instead`.
std::string Without(std::string text, std::string_view banned, char instead) {
  for (char& c : text) {
    if (banned.find(c) != std::string_view::npos) c = instead;
  }
  return text;
}

// The ways an address with user information is typed by mistake, each the
// text before the user name.
constexpr std::string_view kCarelessPrefixes[] = {
    "http://", "https://", "HTTP://",       "http:/", "http:///", "http:\\\\",
    "http:\\", " http://", "\t\r\nhttp://", "//",     "",
};

// A user name, a password, a host and a path from `provider`, put together
// after one of kCarelessPrefixes. The password may hold any byte but "%",
// "/", "\\", "?" and "#" among them. Whatever the form, the password is
// hidden, unless the address parses with a host: it is then read as the
// parse reads it, and what the parse finds a password is hidden.
void CheckCarelessForm(FuzzedDataProvider& provider) {
  const std::string_view prefix =
      kCarelessPrefixes[provider.ConsumeIntegralInRange<size_t>(
          0, std::size(kCarelessPrefixes) - 1)];
  // A user name ends at its ":"; "%" would make the parse decode what the
  // text shows otherwise.
  const std::string user =
      Without(provider.ConsumeRandomLengthString(16), ":@/\\?#%", 'u');
  std::string password =
      Without(provider.ConsumeRandomLengthString(24), "%", 'p');
  // An "@" followed by "/", "\\", "?" or "#" within the password makes the
  // text before it read as user information and host (RFC 3986 ends the
  // authority at that delimiter): such a password is not one a user could
  // type unencoded and have read as typed.
  const size_t last_delimiter = password.find_last_of("/\\?#");
  if (last_delimiter != std::string::npos) {
    for (size_t i = 0; i < last_delimiter; ++i) {
      if (password[i] == '@') password[i] = 'p';
    }
  }
  // With no scheme, a password beginning with a slash makes the user name
  // a scheme: "alice:/pw@h/" still hides all, but "http:/pw:x@h/" reads as
  // an address typed with one slash, and "alice://pw@h/" as one with an
  // authority.
  if (prefix.empty() && !password.empty() && IsSlash(password[0])) {
    password[0] = 'p';
  }
  const std::string host =
      Without(provider.ConsumeRandomLengthString(16), "@/\\?#%", 'h');
  std::string path = provider.ConsumeRandomLengthString(32);
  if (!path.empty() &&
      std::string_view("/?#").find(path[0]) == std::string_view::npos) {
    path.insert(0, "/");
  }

  std::string url(prefix);
  url.append(user).append(":").append(password).append("@").append(host);
  url.append(path);
  std::string want(prefix);
  want.append(user).append(":xxxxx@").append(host).append(path);
  // An address that parses with a host is read as the parse reads it,
  // which may find no password where the text seems to hold one
  // ("http://u:80/p@h/" is the host u): CheckUserInfo covers those.
  auto parsed = ParsePageAddress(url);
  const bool names_host = parsed && !parsed->address.host().empty();
  if (!names_host) {
    FUZZ_CHECK(RedactPassword(url) == want, url);
    return;
  }
  // Read as parsed: the password the parse finds is hidden, and only it.
  const std::string redacted = RedactPassword(url);
  if (!parsed->address.has_password()) {
    FUZZ_CHECK(redacted == url, redacted);
  } else {
    FUZZ_CHECK(redacted != url && redacted.find(":xxxxx@") != std::string::npos,
               redacted);
  }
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

  FuzzedDataProvider forms(data, size);
  pagepack::CheckCarelessForm(forms);
  return 0;
}
