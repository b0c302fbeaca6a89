/*
 * Turns the references a page holds into steps and carries out the failure path that passes share:
 * a console line, with a missing-resource marker in place of the match. PlanReference decides from
 * the reference alone and prints nothing; FetchResource and KeepWithinSavedPage later go through
 * SkipResource when a body cannot be used.
 */
#include "inline/resource.h"

#include <optional>

#include "platform/console.h"
#include "platform/network.h"
#include "platform/url.h"

namespace pagepack {

std::expected<Address, std::string> MakeAbsolutePath(
    const Address& base, std::string_view reference) {
  return ResolveReference(base, reference);
}

Step PlanReference(const PassContext& context, std::string_view reference) {
  Step step;
  if (IsInlineData(reference)) return step;
  auto address = MakeAbsolutePath(context.base, reference);
  if (!address) {
    step.kind = Step::Kind::kSkip;
    // With no address to hide a password in, the raw reference is percent-encoded and its password
    // redacted as text; the parser's error becomes the reason.
    step.shown = RedactPassword(EncodeUnsafeBytes(reference));
    step.reason = std::move(address.error());
    return step;
  }
  step.kind = Step::Kind::kFetch;
  // `shown` is taken before the credentials are added, so lines and markers never show the page's
  // user information.
  step.shown = WithPasswordHidden(*address);
  step.address = context.credentials
                     ? WithUserInfoOf(*address, *context.credentials)
                     : std::move(*address);
  return step;
}

void AppendMissingResourceMarker(std::string& out, std::string_view address) {
  out.append("<em>[MISSING: ").append(address).append("]</em>");
}

void SkipResource(const PassContext& context, std::string_view address,
                  std::string_view reason, std::string& out) {
  std::string line;
  // The 16 spare bytes cover the quotes, colon, space and line feed around the two texts, fourteen
  // bytes in all.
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
  // The match's bytes are already counted in `projected`, so swapping them for `added` gives the
  // size to check. Example: projected 1000, limit 1100, a 20-byte match replaced by 150 bytes
  // gives 1130, and the replacement is dropped.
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

std::optional<std::string> StatusRefusal(long status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  return "the server answered with status " + std::to_string(status);
}

std::optional<std::string> FetchResource(const PassContext& context,
                                         Downloader& downloader,
                                         const Step& step, std::string& out) {
  auto response = downloader.Take(step.ticket);
  if (!response) {
    SkipResource(context, step.shown, response.error().message, out);
    return std::nullopt;
  }
  // An error page is not the resource: a browser would not apply it.
  if (auto refused = StatusRefusal(response->status)) {
    SkipResource(context, step.shown, *refused, out);
    return std::nullopt;
  }
  return std::move(response->body);
}

}  // namespace pagepack
