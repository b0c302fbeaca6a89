#include "inline/resource.h"

#include <optional>

#include "platform/console.h"
#include "platform/http_client.h"
#include "platform/url.h"

namespace pagepack {

std::expected<std::string, std::string> MakeAbsolutePath(
    std::string_view base, std::string_view reference) {
  return ResolveReference(base, reference);
}

void AppendMissingResourceMarker(std::string& out, std::string_view address) {
  out.append("<em>[MISSING: ").append(address).append("]</em>");
}

void SkipResource(const PassContext& context, std::string_view address,
                  std::string_view reason, std::string& out) {
  std::string line;
  line.reserve(address.size() + reason.size() + 16);
  line.append("Skipping '")
      .append(EscapeControlBytes(address))
      .append("': ")
      .append(EscapeControlBytes(reason));
  line += '\n';
  context.print(line);
  AppendMissingResourceMarker(out, address);
}

bool KeepWithinSavedPage(const PassContext& context, std::string_view address,
                         size_t match_bytes, size_t before, std::string& out) {
  if (context.saved == nullptr) return true;
  const uint64_t added = out.size() - before;
  if (context.saved->projected - match_bytes + added <= context.saved->limit) {
    return true;
  }
  out.resize(before);
  SkipResource(context, address,
               "the saved page would grow past the limit of " +
                   SizeLimitText(context.saved->limit),
               out);
  return false;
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
