// The image pass: every img element with a double-quoted source whose
// reference ends in .png, .jpg, .jpeg or .gif gets the image's bytes inside
// the page, as a base64 data address; the element's other attributes stay.
#ifndef PAGEPACK_INLINE_IMAGE_PASS_H_
#define PAGEPACK_INLINE_IMAGE_PASS_H_

#include <optional>
#include <string>
#include <string_view>

#include "inline/replace.h"
#include "inline/resource.h"

namespace pagepack {

// Groups: 1 the whole element, 2 the attributes before src=, 3 the source
// attribute, 4 the reference, 5 what follows the source up to ">". One
// element per match: neither attribute run crosses a ">" or a line feed.
inline constexpr char kImagePattern[] =
    "(<img ([^>\n]*?)(src=\"([^\"]+)\")([^>\n]*?)>)";

// The media type chosen by how `reference` ends, as written in the page:
// .png, .jpg, .jpeg, .gif, tested case-sensitively. Nothing for any other
// ending, a query or a fragment included.
std::optional<std::string_view> ImageMediaType(std::string_view reference);

// What the pass does with the match `groups`: PlanReference's step for the
// reference, except that an image of an unknown type is skipped ("unknown
// file type") and never fetched.
Step PlanImage(const PassContext& context, const GroupList& groups);

// Appends the element for the match `groups` whose image is `body`:
// "<img " g2 " src=\"data:TYPE;base64,..." "\" " g5 " />".
void InlineImage(const GroupList& groups, std::string_view body,
                 std::string& out);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_IMAGE_PASS_H_
