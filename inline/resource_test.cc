/*
 * Tests resource planning and fetching against a fake network that answers each address with a set
 * body or error, checking the printed lines and markers along with the results.
 */
#include "inline/resource.h"

#include <gtest/gtest.h>

#include "testing/fake_network.h"
#include "testing/run_pass.h"

namespace pagepack {
namespace {

TEST(FetchResource, BodyOrSkipLineAndMarker) {
  FakeWeb web;
  web.answers["http://h/a.css"] = {.body = "body"};
  web.answers["http://h/b.css"] = {.error = "Couldn't connect to server"};
  FakeNetwork network(web);
  Downloader downloader(network);
  std::string lines, out;
  const PassContext context = TestContext("http://h/", &lines);
  Step a = PlanReference(context, "a.css");
  Step b = PlanReference(context, "b.css");
  // Both downloads are queued before either is taken, and they are taken in the other order, b
  // first.
  a.ticket = downloader.Queue(0, a.address, UINT64_MAX);
  b.ticket = downloader.Queue(0, b.address, UINT64_MAX);

  // Taken by their tickets, in either order.
  EXPECT_EQ(FetchResource(context, downloader, b, out), std::nullopt);
  EXPECT_EQ(FetchResource(context, downloader, a, out), "body");
  // Only the failed fetch leaves a marker; a's body is returned, not appended.
  EXPECT_EQ(out, "<em>[MISSING: http://h/b.css]</em>");
  EXPECT_EQ(lines, "Skipping 'http://h/b.css': Couldn't connect to server\n");
}

TEST(PlanReference, KeepSkipOrFetch) {
  struct Case {
    const char* reference;
    Step::Kind kind;
    const char* address_or_shown;
  };
  // The space is percent-encoded before resolving, the ".." segment is removed against the root,
  // and a bracketed host with a space cannot be parsed, so that reference is skipped and shown
  // encoded.
  const Case cases[] = {
      {"data:image/png;base64,AA==", Step::Kind::kKeep, ""},
      {"DATA:text/css,a", Step::Kind::kKeep, ""},
      {"a b.png", Step::Kind::kFetch, "http://h/a%20b.png"},
      {"/x/../y.js", Step::Kind::kFetch, "http://h/y.js"},
      {"http://[x y/", Step::Kind::kSkip, "http://[x%20y/"},
  };
  std::string lines;
  const PassContext context = TestContext("http://h/", &lines);
  for (const Case& c : cases) {
    const Step step = PlanReference(context, c.reference);
    EXPECT_EQ(step.kind, c.kind) << c.reference;
    if (c.kind == Step::Kind::kFetch) {
      EXPECT_EQ(step.address.text(), c.address_or_shown) << c.reference;
    }
    if (c.kind == Step::Kind::kSkip) {
      EXPECT_EQ(step.shown, c.address_or_shown) << c.reference;
      EXPECT_FALSE(step.reason.empty()) << c.reference;
    }
  }
  // Planning prints nothing.
  EXPECT_EQ(lines, "");
}

TEST(IsInlineData, AnyCase) {
  EXPECT_TRUE(IsInlineData("data:image/png;base64,AA=="));
  EXPECT_TRUE(IsInlineData("Data:text/css,a"));
  // With no colon there is no scheme, and "data:" after a path segment is not a scheme either:
  // only the start of the reference counts.
  EXPECT_FALSE(IsInlineData("data.png"));
  EXPECT_FALSE(IsInlineData("img/data:x.png"));
}

}  // namespace
}  // namespace pagepack
