#include "inline/text_passes.h"

#include <optional>

#include "platform/ascii.h"

namespace pagepack {
namespace {

// Both passes: the reference fetched and wrapped between `open` and
// `close`, or the whole match kept for a data: reference.
void InlineText(const PassContext& context, std::string_view whole,
                std::string_view reference, std::string_view open,
                std::string_view tag, std::string_view close,
                std::string& out) {
  if (IsInlineData(reference)) {
    out.append(whole);
    return;
  }
  std::optional<std::string> address = ResolveOrSkip(context, reference, out);
  if (!address) return;
  std::optional<std::string> body = FetchResource(context, *address, out);
  if (!body) return;
  const size_t before = out.size();
  out.append(open);
  AppendEscapingEndTag(out, *body, tag);
  out.append(close);
  KeepWithinSavedPage(context, *address, whole.size(), before, out);
}

std::optional<std::string> TextAddress(const PassContext& context,
                                       std::string_view reference) {
  if (IsInlineData(reference)) return std::nullopt;
  auto address = MakeAbsolutePath(context.base, reference);
  if (!address) return std::nullopt;
  return std::move(*address);
}

// The address is the last group that took part.
std::string_view StylesheetReference(const GroupList& groups) {
  return DeleteEmptySlices(groups).back();
}

}  // namespace

std::optional<std::string> StylesheetAddress(const PassContext& context,
                                             const GroupList& groups) {
  return TextAddress(context, StylesheetReference(groups));
}

std::optional<std::string> ScriptAddress(const PassContext& context,
                                         const GroupList& groups) {
  return TextAddress(context, groups.back());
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

void InlineStylesheet(const PassContext& context, const GroupList& groups,
                      std::string& out) {
  InlineText(context, groups[0], StylesheetReference(groups),
             "\n<style type='text/css'>", "style", "</style>\n", out);
}

void InlineScript(const PassContext& context, const GroupList& groups,
                  std::string& out) {
  InlineText(context, groups[0], groups.back(),
             "\n<script type='text/javascript'>", "script", "</script>\n", out);
}

}  // namespace pagepack
