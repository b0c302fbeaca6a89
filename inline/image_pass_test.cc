/*
 * Runs the image pass over small pages against a FakeWeb whose answers are keyed by absolute
 * address, and checks the media type table, each rewritten page with the skip lines logged, and
 * which fetches start.
 */
#include "inline/image_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_pass.h"

namespace pagepack {
namespace {

TEST(ImageMediaType, ByEnding) {
  struct Case {
    const char* reference;
    const char* want;  // nullptr for none
  };
  // Only exact lower-case endings count: upper case, a query, a fragment or a bare extension
  // without its dot gives nothing.
  const Case cases[] = {
      {"a.png", "image/png"}, {"a.jpg", "image/jpeg"}, {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"}, {"A.PNG", nullptr},      {"a.png?v=2", nullptr},
      {"a.png#x", nullptr},   {"a.svg", nullptr},      {"a.webp", nullptr},
      {"png", nullptr},
  };
  for (const Case& c : cases) {
    auto type = ImageMediaType(c.reference);
    if (c.want == nullptr) {
      EXPECT_FALSE(type.has_value()) << c.reference;
    } else {
      EXPECT_EQ(type, c.want) << c.reference;
    }
  }
}

class ImagePassTest : public ::testing::Test {
 protected:
  ImagePassTest() {
    // Bodies of three, two and one bytes give base64 with no, one and two padding characters:
    // "foo" is Zm9v, "fo" Zm8=, "f" Zg==.
    web_.answers["http://h/docs/a.png"] = {.body = "foo"};
    web_.answers["http://h/a.gif"] = {.body = "fo"};
    web_.answers["http://h/docs/a.jpg"] = {.body = "f"};
    web_.answers["http://h/docs/gone.png"] = {
        .error = "The requested URL returned error"};
  }

  std::string Run(std::string_view page) {
    return RunPass(0, std::string(page), "http://h/docs/index.html", web_,
                   &lines_);
  }

  FakeWeb web_;
  std::string lines_;
};

TEST_F(ImagePassTest, Replacements) {
  struct Case {
    const char* name;
    const char* page;
    const char* want;
    const char* lines;
  };
  // In the data-src case the lazy run stops at the first src=" it meets, inside data-src, so group
  // 2 is "data-" and the real src stays in group 5; in the self-closing case group 5 holds " /"
  // ahead of the appended " />".
  const Case cases[] = {
      {"only src", "<img src=\"a.png\">",
       "<img  src=\"data:image/png;base64,Zm9v\"  />", ""},
      {"attributes kept", "x<img alt=\"A\" src=\"/a.gif\" width=\"2\">y",
       "x<img alt=\"A\"  src=\"data:image/gif;base64,Zm8=\"  width=\"2\" />y",
       ""},
      {"self-closing", "<img src=\"a.jpg\" />",
       "<img  src=\"data:image/jpeg;base64,Zg==\"  / />", ""},
      {"data-src first", "<img data-src=\"a.png\" src=\"b.png\">",
       "<img data- src=\"data:image/png;base64,Zm9v\"  src=\"b.png\" />", ""},
      {"unknown type", "<img src=\"a.svg\">",
       "<em>[MISSING: http://h/docs/a.svg]</em>",
       "Skipping 'http://h/docs/a.svg': unknown file type\n"},
      {"query means no type", "<img src=\"a.png?v=2\">",
       "<em>[MISSING: http://h/docs/a.png?v=2]</em>",
       "Skipping 'http://h/docs/a.png?v=2': unknown file type\n"},
      {"fetch fails", "<img src=\"gone.png\">",
       "<em>[MISSING: http://h/docs/gone.png]</em>",
       "Skipping 'http://h/docs/gone.png': The requested URL returned error\n"},
      {"data reference kept", "<img src=\"data:image/png;base64,AA==\">",
       "<img src=\"data:image/png;base64,AA==\">", ""},
      {"upper-case tag untouched", "<IMG src=\"a.png\">", "<IMG src=\"a.png\">",
       ""},
      {"single quotes untouched", "<img src='a.png'>", "<img src='a.png'>", ""},
      {"line break untouched", "<img\nsrc=\"a.png\">", "<img\nsrc=\"a.png\">",
       ""},
      {"attributes over lines untouched", "<img alt=\"a\nb\" src=\"a.png\">",
       "<img alt=\"a\nb\" src=\"a.png\">", ""},
      {"latin-1 byte before the source", "<img alt=\"caf\xe9\" src=\"a.png\">",
       "<img alt=\"caf\xe9\"  src=\"data:image/png;base64,Zm9v\"  />", ""},
      {"one tag per match", "<img src=a.png> <b>text</b> <img src=\"b.svg\">",
       "<img src=a.png> <b>text</b> <em>[MISSING: http://h/docs/b.svg]</em>",
       "Skipping 'http://h/docs/b.svg': unknown file type\n"},
  };
  // Elements the pattern cannot match (an upper-case tag, single quotes, a line feed inside the
  // element, an unquoted src) come back unchanged with no line logged.
  for (const Case& c : cases) {
    lines_.clear();
    EXPECT_EQ(Run(c.page), c.want) << c.name;
    EXPECT_EQ(lines_, c.lines) << c.name;
  }
}

TEST_F(ImagePassTest, FetchesOncePerOccurrenceAndNeverForUnknownTypes) {
  Run("<img src=\"a.png\"><img src=\"x.svg\"><img src=\"data:,x\">"
      "<img src=\"a.png\">");
  // Each occurrence of a.png starts its own fetch; the .svg and data: references start none.
  EXPECT_EQ(web_.started, (std::vector<std::string>{"http://h/docs/a.png",
                                                    "http://h/docs/a.png"}));
}

}  // namespace
}  // namespace pagepack
