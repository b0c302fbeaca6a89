/*
 * Gives img references a media type by how they end, plans each match so that a reference of
 * unknown type is skipped rather than fetched, and renders a fetched image as a base64 data
 * source; InlineImage depends on that plan.
 */
#include "inline/image_pass.h"

#include "inline/base64.h"

namespace pagepack {

std::optional<std::string_view> ImageMediaType(std::string_view reference) {
  if (reference.ends_with(".png")) return "image/png";
  if (reference.ends_with(".jpg")) return "image/jpeg";
  if (reference.ends_with(".jpeg")) return "image/jpeg";
  if (reference.ends_with(".gif")) return "image/gif";
  return std::nullopt;
}

Step PlanImage(const PassContext& context, const GroupList& groups) {
  const std::string_view reference = groups[4];
  Step step = PlanReference(context, reference);
  // Only a planned fetch becomes a skip; a keep or skip from PlanReference passes through
  // unchanged.
  if (step.kind == Step::Kind::kFetch && !ImageMediaType(reference)) {
    step.kind = Step::Kind::kSkip;
    step.reason = "unknown file type";
  }
  return step;
}

void InlineImage(const GroupList& groups, std::string_view body,
                 std::string& out) {
  // Planned only for a reference of a known type.
  const std::string_view type = *ImageMediaType(groups[4]);
  out.append("<img ").append(groups[2]).append(" src=\"data:").append(type);
  out.append(";base64,");
  AppendBase64(out, body);
  out.append("\" ").append(groups[5]).append(" />");
}

}  // namespace pagepack
