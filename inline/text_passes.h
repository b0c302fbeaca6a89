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

// The addresses InlineStylesheet and InlineScript fetch for the match
// `groups`, if they fetch one: nothing for a data: reference or one that
// cannot be resolved.
std::optional<std::string> StylesheetAddress(const PassContext& context,
                                             const GroupList& groups);
std::optional<std::string> ScriptAddress(const PassContext& context,
                                         const GroupList& groups);

// The stylesheet pass callback: appends
// "\n<style type='text/css'>BODY</style>\n", or the marker after a skip line.
void InlineStylesheet(const PassContext& context, const GroupList& groups,
                      std::string& out);

// The script pass callback: appends
// "\n<script type='text/javascript'>BODY</script>\n", or the marker after a
// skip line.
void InlineScript(const PassContext& context, const GroupList& groups,
                  std::string& out);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_TEXT_PASSES_H_
