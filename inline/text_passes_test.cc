#include "inline/text_passes.h"

#include <gtest/gtest.h>

#include "testing/run_pass.h"

namespace pagepack {
namespace {

TEST(AppendEscapingEndTag, EscapesOnlyTheClosingTag) {
  struct Case {
    const char* name;
    const char* text;
    const char* tag;
    const char* want;
  };
  // Only "</" followed by the tag name, in any case, gets a backslash before its slash. No '>' or
  // word boundary is needed, so "</scripts" is escaped; "</scrip", and "</style>" when the tag is
  // script, are not.
  const Case cases[] = {
      {"start", "</script>x", "script", "<\\/script>x"},
      {"middle", "a\"</script>\"b", "script", "a\"<\\/script>\"b"},
      {"end", "x</script", "script", "x<\\/script"},
      {"case kept", "</SCRIPT></ScRiPt>", "script", "<\\/SCRIPT><\\/ScRiPt>"},
      {"style", "a{}</style>", "style", "a{}<\\/style>"},
      {"other tags kept", "</div></scrip></styles", "script",
       "</div></scrip></styles"},
      {"style tag in a script kept", "</style>", "script", "</style>"},
      {"prefix of a longer name still escaped", "</scripts", "script",
       "<\\/scripts"},
      {"nothing to do", "plain", "style", "plain"},
      {"lone end", "<", "style", "<"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendEscapingEndTag(out, c.text, c.tag);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

class TextPassTest : public ::testing::Test {
 protected:
  TextPassTest() {
    web_.answers["http://h/d/a.css"] = {.body = "A{}"};
    web_.answers["http://h/d/b.css"] = {.body = "B{}"};
    web_.answers["http://h/d/x.js"] = {.body = "var s='</script>';"};
    web_.answers["http://h/d/y.js"] = {.body = "Y()"};
  }

  // Styles and Scripts differ only in RunPass's first argument, which picks the pass; both append
  // the run's printed lines to lines_.
  std::string Styles(std::string_view page) {
    return RunPass(1, std::string(page), "http://h/d/", web_, &lines_);
  }
  std::string Scripts(std::string_view page) {
    return RunPass(2, std::string(page), "http://h/d/", web_, &lines_);
  }

  FakeWeb web_;
  std::string lines_;
};

TEST_F(TextPassTest, Stylesheets) {
  const std::string a = "\n<style type='text/css'>A{}</style>\n";
  const std::string b = "\n<style type='text/css'>B{}</style>\n";
  struct Case {
    const char* name;
    const char* page;
    std::string want;
  };
  // A link is replaced only when it sits on one line, both attributes are double-quoted and rel is
  // stylesheet, in either attribute order; text and other tags on the line stay. A data: reference
  // stays, and a failed fetch leaves the missing marker with the resolved address.
  const Case cases[] = {
      {"rel first", "<link rel=\"stylesheet\" href=\"a.css\">", a},
      {"href first", "<link href=\"a.css\" rel=\"stylesheet\" media=\"x\">", a},
      {"text around kept", "x<link rel=\"stylesheet\" href=\"a.css\">y",
       "x" + a + "y"},
      {"icon link before on one line",
       "<link rel=\"icon\" href=\"i.png\"><link rel=\"stylesheet\" "
       "href=\"a.css\">",
       "<link rel=\"icon\" href=\"i.png\">" + a},
      {"href first then an anchor on one line",
       "<link href=\"a.css\" rel=\"stylesheet\"> <a href=\"x.html\">x</a>",
       a + " <a href=\"x.html\">x</a>"},
      {"two on one line, either order",
       "<link href=\"a.css\" rel=\"stylesheet\"><link rel=\"stylesheet\" "
       "href=\"b.css\">",
       a + b},
      {"over several lines untouched",
       "<link rel=\"stylesheet\"\n href=\"a.css\">",
       "<link rel=\"stylesheet\"\n href=\"a.css\">"},
      {"other rel untouched", "<link rel=\"preload\" href=\"a.css\">",
       "<link rel=\"preload\" href=\"a.css\">"},
      {"single quotes untouched", "<link rel='stylesheet' href='a.css'>",
       "<link rel='stylesheet' href='a.css'>"},
      {"data reference kept",
       "<link rel=\"stylesheet\" href=\"data:text/css,a{}\">",
       "<link rel=\"stylesheet\" href=\"data:text/css,a{}\">"},
      {"failure gives the marker",
       "<link rel=\"stylesheet\" href=\"gone.css\">",
       "<em>[MISSING: http://h/d/gone.css]</em>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Styles(c.page), c.want) << c.name;
  }
  // lines_ gathers output from every case above, and only the gone.css fetch prints, so it holds
  // exactly one line.
  EXPECT_EQ(lines_,
            "Skipping 'http://h/d/gone.css': Couldn't connect to server\n");
}

TEST_F(TextPassTest, Scripts) {
  const std::string x =
      "\n<script type='text/javascript'>var s='<\\/script>';</script>\n";
  const std::string y = "\n<script type='text/javascript'>Y()</script>\n";
  struct Case {
    const char* name;
    const char* page;
    std::string want;
  };
  // Only the opening tag is replaced, so a following "</script>" or other text stays after the
  // inserted block. Of the two tags that span lines, the tab-separated one with src on its first
  // line is kept, while the space-separated one with src on later lines is replaced.
  const Case cases[] = {
      {"remainder kept", "<script src=\"y.js\" defer></script>",
       y + "</script>"},
      {"closing tag in the body escaped", "<script src=\"x.js\"></script>",
       x + "</script>"},
      {"over several lines", "<script\ttype=\"m\" src=\"y.js\"\nasync>x",
       "<script\ttype=\"m\" src=\"y.js\"\nasync>x"},
      {"attributes on the next lines",
       "<script type=\"m\"\n src=\"y.js\"\n async>x", y + "x"},
      {"inline script untouched", "<script>var a;</script>",
       "<script>var a;</script>"},
      {"line break after the name untouched", "<script\nsrc=\"y.js\">",
       "<script\nsrc=\"y.js\">"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scripts(c.page), c.want) << c.name;
  }
}

TEST_F(TextPassTest, StylesheetEndTagEscaped) {
  // The body's upper-case end tag has no '>', yet it is escaped too, by the helper's prefix rule.
  web_.answers["http://h/d/e.css"] = {.body = "</style>a{}</STYLE"};
  EXPECT_EQ(Styles("<link rel=\"stylesheet\" href=\"e.css\">"),
            "\n<style type='text/css'><\\/style>a{}<\\/STYLE</style>\n");
}

}  // namespace
}  // namespace pagepack
