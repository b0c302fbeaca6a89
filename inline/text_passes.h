// The stylesheet and script passes: a stylesheet link becomes a style
// element holding the stylesheet's bytes; the opening tag of an external
// script becomes a script element holding the script's bytes, followed by
// what stood after the old opening tag.
#ifndef PAGEPACK_INLINE_TEXT_PASSES_H_
#define PAGEPACK_INLINE_TEXT_PASSES_H_

#include <optional>
#include <string>
#include <string_view>

#include "inline/replace.h"
#include "inline/resource.h"

namespace pagepack {

// A whole link tag with rel="stylesheet" before or after its double-quoted
// href, on one line and within the tag. Groups: 1 the attributes; 2 the
// address when rel comes first, else empty; 3 the address when href comes
// first, else empty.
inline constexpr char kStylesheetPattern[] =
    "(?:<link ([^>\n]*?rel=\"stylesheet\"[^>\n]*?href=\"([^\"]+)\"[^>\n]*?|"
    "[^>\n]*?href=\"([^\"]+)\"[^>\n]*?rel=\"stylesheet\"[^>\n]*?)>)";

// The opening tag of a script with a double-quoted src; it may span lines.
// Group 1: the address.
inline constexpr char kScriptPattern[] =
    "(?:<script [^>]*?src=\"([^\"]+)\")[^>]*?>";

// Appends `text` with every "</NAME" (NAME `tag`, matched ASCII
// case-insensitively) written "<\/NAME", its case kept, so that the text
// cannot end its element early. Nothing else changes.
void AppendEscapingEndTag(std::string& out, std::string_view text,
                          std::string_view tag);

// What the passes do with the match `groups`: PlanReference's step for the
// reference.
Step PlanStylesheet(const PassContext& context, const GroupList& groups);
Step PlanScript(const PassContext& context, const GroupList& groups);

// Appends "\n<style type='text/css'>BODY</style>\n" for a stylesheet
// match whose stylesheet is `body`, without a UTF-8 byte order mark it
// begins with (and so for a script).
void InlineStylesheet(const GroupList& groups, std::string_view body,
                      std::string& out);

// Appends "\n<script type='text/javascript'>BODY</script>\n" for a script
// match whose script is `body`.
void InlineScript(const GroupList& groups, std::string_view body,
                  std::string& out);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_TEXT_PASSES_H_
