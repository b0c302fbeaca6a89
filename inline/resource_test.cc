#include "inline/resource.h"

#include <gtest/gtest.h>

#include "testing/fake_fetcher.h"

namespace pagepack {
namespace {

TEST(FetchResource, BodyOrSkipLineAndMarker) {
  FakeFetcher fetcher;
  fetcher.bodies["http://h/a.css"] = "body";
  fetcher.errors["http://h/b.css"] = "Couldn't connect to server";
  std::string lines, out;
  PassContext context = TestContext("http://h/", &fetcher, &lines);

  EXPECT_EQ(FetchResource(context, "http://h/a.css", out), "body");
  EXPECT_EQ(out, "");
  EXPECT_EQ(FetchResource(context, "http://h/b.css", out), std::nullopt);
  EXPECT_EQ(out, "<em>[MISSING: http://h/b.css]</em>");
  EXPECT_EQ(lines, "Skipping 'http://h/b.css': Couldn't connect to server\n");
}

TEST(ResolveOrSkip, UnresolvableReferenceIsSkipped) {
  FakeFetcher fetcher;
  std::string lines, out;
  PassContext context = TestContext("http://h/", &fetcher, &lines);
  EXPECT_EQ(ResolveOrSkip(context, "a b.png", out), "http://h/a%20b.png");
  EXPECT_EQ(ResolveOrSkip(context, "http://[x y/", out), std::nullopt);
  EXPECT_EQ(out, "<em>[MISSING: http://[x%20y/]</em>");
  EXPECT_TRUE(lines.starts_with("Skipping 'http://[x%20y/': ")) << lines;
  EXPECT_TRUE(fetcher.requests.empty());
}

TEST(IsInlineData, AnyCase) {
  EXPECT_TRUE(IsInlineData("data:image/png;base64,AA=="));
  EXPECT_TRUE(IsInlineData("Data:text/css,a"));
  EXPECT_FALSE(IsInlineData("data.png"));
  EXPECT_FALSE(IsInlineData("img/data:x.png"));
}

}  // namespace
}  // namespace pagepack
