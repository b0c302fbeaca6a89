#include "inline/passes.h"

#include <gtest/gtest.h>

#include "testing/fake_fetcher.h"

namespace pagepack {
namespace {

TEST(LaterAddresses, StylesheetsThenScriptsInPageOrderUpToTheMost) {
  const std::string page =
      "<script src=\"a.js\"></script>\n"
      "<img src=\"p.png\">\n"
      "<link rel=\"stylesheet\" href=\"a.css\">\n"
      "<script src=\"/b.js\"></script>\n"
      "<link href=\"http://other/b.css\" rel=\"stylesheet\">\n"
      "<script src=\"a.js\"></script>\n";
  struct Case {
    const char* name;
    size_t most;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"all",
       100,
       {"http://h/d/a.css", "http://other/b.css", "http://h/d/a.js",
        "http://h/b.js", "http://h/d/a.js"}},
      {"cut among the scripts",
       3,
       {"http://h/d/a.css", "http://other/b.css", "http://h/d/a.js"}},
      {"cut among the stylesheets", 1, {"http://h/d/a.css"}},
      {"none", 0, {}},
  };
  FakeFetcher fetcher;
  std::string lines;
  const PassContext context = TestContext("http://h/d/", &fetcher, &lines);
  for (const Case& c : cases) {
    EXPECT_EQ(LaterAddresses(context, page, c.most), c.want) << c.name;
  }
  // Reading them fetches nothing and prints nothing.
  EXPECT_TRUE(fetcher.requests.empty());
  EXPECT_EQ(lines, "");
}

}  // namespace
}  // namespace pagepack
