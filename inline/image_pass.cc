#include "inline/image_pass.h"

#include "inline/base64.h"

namespace pagepack {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string_view> ImageMediaType(std::string_view reference) {
  if (EndsWith(reference, ".png")) return "image/png";
  if (EndsWith(reference, ".jpg")) return "image/jpeg";
  if (EndsWith(reference, ".jpeg")) return "image/jpeg";
  if (EndsWith(reference, ".gif")) return "image/gif";
  return std::nullopt;
}

std::optional<std::string> ImageAddress(const PassContext& context,
                                        const GroupList& groups) {
  const std::string_view reference = groups[4];
  if (IsInlineData(reference) || !ImageMediaType(reference)) {
    return std::nullopt;
  }
  auto address = MakeAbsolutePath(context.base, reference);
  if (!address) return std::nullopt;
  return std::move(*address);
}

void InlineImage(const PassContext& context, const GroupList& groups,
                 std::string& out) {
  const std::string_view reference = groups[4];
  if (IsInlineData(reference)) {
    out.append(groups[0]);
    return;
  }
  std::optional<std::string> address = ResolveOrSkip(context, reference, out);
  if (!address) return;
  std::optional<std::string_view> type = ImageMediaType(reference);
  if (!type) {
    SkipResource(context, *address, "unknown file type", out);
    return;
  }
  std::optional<std::string> body = FetchResource(context, *address, out);
  if (!body) return;
  const size_t before = out.size();
  out.append("<img ").append(groups[2]).append(" src=\"data:").append(*type);
  out.append(";base64,");
  AppendBase64(out, *body);
  out.append("\" ").append(groups[5]).append(" />");
  KeepWithinSavedPage(context, *address, groups[0].size(), before, out);
}

}  // namespace pagepack
