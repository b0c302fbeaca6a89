#include "platform/url.h"

#include <gtest/gtest.h>

namespace pagepack {
namespace {

TEST(ParsePageAddress, Splits) {
  struct Case {
    const char* name;
    const char* url;
    const char* scheme;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"plain", "http://h/a/b.html", "http", "h", "/a/b.html"},
      {"scheme lower-cased", "HTTP://H/x", "http", "H", "/x"},
      {"port kept", "http://h:8080/", "http", "h:8080", "/"},
      {"user information dropped", "http://u:p@h:1/x", "http", "h:1", "/x"},
      {"empty path", "http://h", "http", "h", ""},
      {"query and fragment unused", "http://h/p?q=1#f", "http", "h", "/p"},
      {"path decoded", "http://h/a%2Fb%20c", "http", "h", "/a/b c"},
      {"bare host is a path", "example.com", "", "", "example.com"},
      {"host and port as scheme", "localhost:8080", "localhost", "", "8080"},
      {"ipv6 host", "http://[::1]:80/", "http", "[::1]:80", "/"},
  };
  for (const Case& c : cases) {
    auto address = ParsePageAddress(c.url);
    ASSERT_TRUE(address.has_value()) << c.name << ": " << address.error();
    EXPECT_EQ(address->scheme, c.scheme) << c.name;
    EXPECT_EQ(address->host, c.host) << c.name;
    EXPECT_EQ(address->path, c.path) << c.name;
  }
}

TEST(ParsePageAddress, Fails) {
  for (const char* url :
       {"127.0.0.1:8080", "http://h/%zz", "http://h/%4", "http://h/a b",
        "http://[::1/", "http://u:p@ss@h/", "http://h:x/"}) {
    auto address = ParsePageAddress(url);
    EXPECT_FALSE(address.has_value()) << url;
    if (!address) {
      EXPECT_FALSE(address.error().empty()) << url;
    }
  }
}

TEST(ParsePageAddress, DecodesNulIntoThePath) {
  auto address = ParsePageAddress("http://h/a%00b");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->path, std::string("/a\0b", 4));
}

TEST(ResolveReference, NormalExamplesOfTheStandard) {
  // Every "normal" example of RFC 3986, section 5.4.1.
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* reference;
    const char* want;
  };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  for (const Case& c : cases) {
    auto resolved = ResolveReference(base, c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.reference;
    EXPECT_EQ(*resolved, c.want) << c.reference;
  }
}

TEST(ResolveReference, PageCases) {
  struct Case {
    const char* name;
    const char* base;
    const char* reference;
    const char* want;
  };
  const Case cases[] = {
      {"page file", "http://h/docs/index.html", "logo.png",
       "http://h/docs/logo.png"},
      {"page folder", "http://h/docs/", "logo.png", "http://h/docs/logo.png"},
      {"empty page path", "http://h", "logo.png", "http://h/logo.png"},
      {"network path keeps scheme", "https://h/a", "//cdn/x.js",
       "https://cdn/x.js"},
      {"absolute path", "http://h/docs/", "/img/a.gif", "http://h/img/a.gif"},
      {"absolute other host", "http://h/", "https://h2/x.js",
       "https://h2/x.js"},
      {"upper-case scheme is absolute", "http://h/d/", "HTTP://x/y.png",
       "HTTP://x/y.png"},
      {"page query not carried", "http://h/p?q=1", "a.png", "http://h/a.png"},
      {"space encoded", "http://h/", "my logo.png", "http://h/my%20logo.png"},
      {"non-ascii encoded", "http://h/", "caf\xc3\xa9.png",
       "http://h/caf%C3%A9.png"},
      {"latin-1 byte encoded", "http://h/", "a\xe9.png", "http://h/a%E9.png"},
      {"unsafe characters encoded", "http://h/", "a\"<>\\^`{|}.png",
       "http://h/a%22%3C%3E%5C%5E%60%7B%7C%7D.png"},
      {"existing escapes kept", "http://h/", "a%20b.png", "http://h/a%20b.png"},
      {"stray percent encoded", "http://h/", "100%.png", "http://h/100%25.png"},
      {"dot segments in absolute", "http://h/", "http://x/a/../b.png",
       "http://x/b.png"},
  };
  for (const Case& c : cases) {
    auto resolved = ResolveReference(c.base, c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.want) << c.name;
  }
}

TEST(ResolveReference, FailsOnWhatNoEncodingMends) {
  EXPECT_FALSE(ResolveReference("http://h/", "http://[x/").has_value());
  EXPECT_FALSE(ResolveReference("not a base", "a.png").has_value());
  EXPECT_FALSE(ResolveReference("http://h/", "//a@b@c/x.png").has_value());
  EXPECT_FALSE(ResolveReference("http://a@b@c/", "x.png").has_value());
  // Results that would read back with a host nobody named.
  EXPECT_FALSE(
      ResolveReference("http://h/", "http:/%2Fevil/./x.png").has_value());
  EXPECT_FALSE(ResolveReference("http:/%2Fb:x/", "").has_value());
}

TEST(UserInformation, RedactedAndRemoved) {
  struct Case {
    const char* url;
    const char* redacted;
    const char* without;
  };
  const Case cases[] = {
      {"http://user:secret@h/p", "http://user:xxxxx@h/p", "http://h/p"},
      {"http://user@h/p", "http://user@h/p", "http://h/p"},
      {"http://h/p", "http://h/p", "http://h/p"},
      {"http://u:p@h", "http://u:xxxxx@h", "http://h"},
      {"http://u:p:q@h/a@b", "http://u:xxxxx@h/a@b", "http://h/a@b"},
      {"http://u:p@h/a b", "http://u:xxxxx@h/a b", "http://h/a b"},
      {"//u:p@h/", "//u:xxxxx@h/", "//h/"},
      {"u:p@h/", "u:p@h/", "u:p@h/"},
      {"mailto:a@b", "mailto:a@b", "mailto:a@b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactPassword(c.url), c.redacted) << c.url;
    EXPECT_EQ(WithoutUserInfo(c.url), c.without) << c.url;
  }
}

TEST(HasScheme, CaseInsensitive) {
  EXPECT_TRUE(HasScheme("data:image/png;base64,AA==", "data"));
  EXPECT_TRUE(HasScheme("DATA:x", "data"));
  EXPECT_FALSE(HasScheme("data", "data"));
  EXPECT_FALSE(HasScheme("data.png", "data"));
  EXPECT_FALSE(HasScheme("/data:x", "data"));
}

}  // namespace
}  // namespace pagepack
