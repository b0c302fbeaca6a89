#include "inline/text_passes.h"

#include <optional>

#include "platform/ascii.h"

namespace pagepack {
namespace {

// The address is the last group that took part.
std::string_view StylesheetReference(const GroupList& groups) {
  return DeleteEmptySlices(groups).back();
}

}  // namespace

Step PlanStylesheet(const PassContext& context, const GroupList& groups) {
  return PlanReference(context, StylesheetReference(groups));
}

Step PlanScript(const PassContext& context, const GroupList& groups) {
  return PlanReference(context, groups.back());
}

void AppendEscapingEndTag(std::string& out, std::string_view text,
                          std::string_view tag) {
  size_t copied = 0;
  for (size_t at = text.find("</"); at != std::string_view::npos;
       at = text.find("</", at + 2)) {
    if (!StartsWithIgnoringCase(text.substr(at + 2), tag)) continue;
    out.append(text, copied, at - copied);
    out.append("<\\/");
    copied = at + 2;
  }
  out.append(text, copied, std::string_view::npos);
}

namespace {

// `body` without a UTF-8 byte order mark it begins with: inside the page
// the mark would be part of the first rule, and lose it.
std::string_view WithoutByteOrderMark(std::string_view body) {
  constexpr std::string_view kMark = "\xef\xbb\xbf";
  return body.starts_with(kMark) ? body.substr(kMark.size()) : body;
}

}  // namespace

void InlineStylesheet(const GroupList&, std::string_view body,
                      std::string& out) {
  out.append("\n<style type='text/css'>");
  AppendEscapingEndTag(out, WithoutByteOrderMark(body), "style");
  out.append("</style>\n");
}

void InlineScript(const GroupList&, std::string_view body, std::string& out) {
  out.append("\n<script type='text/javascript'>");
  AppendEscapingEndTag(out, WithoutByteOrderMark(body), "script");
  out.append("</script>\n");
}

}  // namespace pagepack
