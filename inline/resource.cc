#include "inline/resource.h"

#include <optional>

#include "platform/http_client.h"
#include "platform/url.h"

namespace pagepack {
namespace {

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

std::expected<std::string, std::string> HttpFetcher::Get(
    const std::string& address) {
  auto response = client_.Get(address);
  if (!response) return std::unexpected(std::move(response.error().message));
  return std::move(response->body);
}

std::expected<std::string, std::string> MakeAbsolutePath(
    std::string_view base, std::string_view reference) {
  if (auto plain = ResolvePlainReference(base, reference)) {
    return std::move(*plain);
  }
  return ResolveReference(base, reference);
}

void AppendMissingResourceMarker(std::string& out, std::string_view address) {
  out.append("<em>[MISSING: ").append(address).append("]</em>");
}

void SkipResource(const PassContext& context, std::string_view address,
                  std::string_view reason, std::string& out) {
  std::string line;
  line.reserve(address.size() + reason.size() + 16);
  line.append("Skipping '").append(address).append("': ").append(reason);
  line += '\n';
  context.print(line);
  AppendMissingResourceMarker(out, address);
}

bool IsInlineData(std::string_view reference) {
  return HasScheme(reference, "data");
}

std::optional<std::string> ResolveOrSkip(const PassContext& context,
                                         std::string_view reference,
                                         std::string& out) {
  auto address = MakeAbsolutePath(context.base, reference);
  if (address) return std::move(*address);
  std::string shown = EncodeUnsafeBytes(reference);
  SkipResource(context, shown, address.error(), out);
  return std::nullopt;
}

std::optional<std::string> FetchResource(const PassContext& context,
                                         const std::string& address,
                                         std::string& out) {
  auto body = context.fetcher->Get(address);
  if (body) return std::move(*body);
  SkipResource(context, address, body.error(), out);
  return std::nullopt;
}

}  // namespace pagepack
