#include "platform/url.h"

#include <gtest/gtest.h>

namespace pagepack {
namespace {

// `reference` resolved against the address `base`, as text.
std::expected<std::string, std::string> Resolve(std::string_view base,
                                                std::string_view reference) {
  auto base_address = ParseAddress(base);
  if (!base_address) return std::unexpected(base_address.error());
  auto resolved = ResolveReference(*base_address, reference);
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->text();
}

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
    EXPECT_EQ(address->address.scheme(), c.scheme) << c.name;
    EXPECT_EQ(address->host, c.host) << c.name;
    EXPECT_EQ(address->path, c.path) << c.name;
  }
}

// What an address cannot carry is percent-encoded before the parse, and
// the download gets the encoded text; the path decodes back to what was
// typed. A "%" stays as typed.
TEST(ParsePageAddress, EncodesWhatATypedAddressCannotCarry) {
  struct Case {
    const char* name;
    const char* url;
    const char* encoded;
    const char* path;
  };
  const Case cases[] = {
      {"plain address unchanged", "http://h/a/b.html?q=1#f",
       "http://h/a/b.html?q=1#f", "/a/b.html"},
      {"spaces of a name as a file manager shows it",
       "http://h/doc/Visual Studio 9 2008.html",
       "http://h/doc/Visual%20Studio%209%202008.html",
       "/doc/Visual Studio 9 2008.html"},
      {"space in the query", "http://h/p?q=a b", "http://h/p?q=a%20b", "/p"},
      {"non-ascii bytes", "http://h/caf\xc3\xa9", "http://h/caf%C3%A9",
       "/caf\xc3\xa9"},
      {"unsafe characters", "http://h/a\"<>\\^`{|}",
       "http://h/a%22%3C%3E%5C%5E%60%7B%7C%7D", "/a\"<>\\^`{|}"},
      {"control bytes", "http://h/x\nDone.\x1b\x07\x7f",
       "http://h/x%0ADone.%1B%07%7F", "/x\nDone.\x1b\x07\x7f"},
      {"existing escapes kept", "http://h/a%20b c", "http://h/a%20b%20c",
       "/a b c"},
      {"spaces in the password", "http://u:p w@h/", "http://u:p%20w@h/", "/"},
  };
  for (const Case& c : cases) {
    auto address = ParsePageAddress(c.url);
    ASSERT_TRUE(address.has_value()) << c.name << ": " << address.error();
    EXPECT_EQ(address->address.text(), c.encoded) << c.name;
    EXPECT_EQ(address->path, c.path) << c.name;
  }
}

TEST(ParsePageAddress, NamesHost) {
  struct Case {
    const char* url;
    bool names_host;
  };
  const Case cases[] = {
      {"http://h/", true},
      {"http://u:p@h:8080/", true},
      {"http://[::1]/", true},
      {"http:/alice:pw@h:8080/ok", false},
      {"http:///alice:pw@h/ok", false},
      {"http:\\\\alice:pw@h/ok", false},
      {"http://:80/", false},
      {"http://", false},
      {"http:", false},
      {"alice:pw@h:8080/ok", false},
      {"example.com", false},
  };
  for (const Case& c : cases) {
    auto address = ParsePageAddress(c.url);
    ASSERT_TRUE(address.has_value()) << c.url << ": " << address.error();
    EXPECT_EQ(!address->address.host().empty(), c.names_host) << c.url;
  }
}

// The reason names the character and its position as the message shows the
// address, password as xxxxx; a character of the password is never named.
TEST(ParsePageAddress, FailsWithAPlainReason) {
  const std::string bad_password =
      "the password holds a character to percent-encode, such as '@' (%40), "
      "'/' (%2F), '?' (%3F) or '#' (%23)";
  struct Case {
    const char* name;
    const char* url;
    std::string reason;
  };
  const Case cases[] = {
      {"host and port without a scheme", "127.0.0.1:8080",
       "unexpected ':' at position 10"},
      {"invalid escape", "http://h/%zz",
       "'%' not followed by two hex digits at position 10"},
      {"escape cut short", "http://h/%4",
       "'%' not followed by two hex digits at position 10"},
      {"invalid escape after a password", "http://user:secret@h/%zz",
       "'%' not followed by two hex digits at position 21"},
      {"port that is not a number", "http://h:x/",
       "unexpected 'x' at position 10"},
      {"port after a password, counted as shown", "http://u:pw@h:x/",
       "unexpected 'x' at position 18"},
      {"second fragment mark", "http://h/a#b#c",
       "unexpected '#' at position 13"},
      {"open IPv6 literal", "http://[::1/", "unexpected '/' at position 12"},
      {"address ends early", "http://[::1", "unexpected end of the address"},
      {"leading space", " http://alice:pw@h/ok",
       "unexpected ' ' at position 1"},
      {"leading line feed", "\nhttp://h/", "unexpected '\\x0a' at position 1"},
      {"space in the port", "http://h:8 0/", "unexpected ' ' at position 11"},
      {"slash in the password", "http://alice:p/w@h:8080/ok", bad_password},
      {"number sign in the password", "http://alice:p#w@h/ok", bad_password},
      {"at sign in the password", "http://user:se@cret@h/p", bad_password},
      {"escape in the password", "http://u:p%zz@h/", bad_password},
  };
  for (const Case& c : cases) {
    auto address = ParsePageAddress(c.url);
    ASSERT_FALSE(address.has_value()) << c.name;
    EXPECT_EQ(address.error(), c.reason) << c.name;
  }
}

// An address that parses with a host is read as RFC 3986 reads it: the
// authority ends at the first "/", "?" or "#", whatever "@" comes later.
TEST(ParsePageAddress, AuthorityEndsAtTheFirstSlash) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"http://localhost:4873/@scope/pkg/", "localhost:4873", "/@scope/pkg/",
       "http://localhost:4873/@scope/pkg/"},
      {"https://h/@alice", "h", "/@alice", "https://h/@alice"},
      {"http://h:8080/a@b", "h:8080", "/a@b", "http://h:8080/a@b"},
      {"http://alice:123/w@h/ok", "alice:123", "/w@h/ok",
       "http://alice:123/w@h/ok"},
      {"http://u:p@h:1/x@y", "h:1", "/x@y", "http://u:xxxxx@h:1/x@y"},
  };
  for (const Case& c : cases) {
    auto address = ParsePageAddress(c.url);
    ASSERT_TRUE(address.has_value()) << c.url << ": " << address.error();
    EXPECT_EQ(address->host, c.host) << c.url;
    EXPECT_EQ(address->path, c.path) << c.url;
    EXPECT_EQ(RedactPassword(c.url), c.shown) << c.url;
  }
}

// A host beyond ASCII is kept as typed in the address and the result name;
// its escapes, typed or made by the encoding, are those of its bytes.
TEST(ParsePageAddress, InternationalHost) {
  for (const char* url : {"http://b\xc3\xbc"
                          "cher.example/a",
                          "http://b%C3%BCcher.example/a"}) {
    auto page = ParsePageAddress(url);
    ASSERT_TRUE(page.has_value()) << url;
    EXPECT_EQ(page->host,
              "b\xc3\xbc"
              "cher.example")
        << url;
    EXPECT_EQ(page->address.host(),
              "b\xc3\xbc"
              "cher.example")
        << url;
    EXPECT_EQ(page->address.text(),
              "http://b\xc3\xbc"
              "cher.example/a")
        << url;
  }
  auto base = ParseAddress(
      "http://b\xc3\xbc"
      "cher.example/d/");
  ASSERT_TRUE(base.has_value());
  auto resolved = ResolveReference(*base, "../caf\xc3\xa9.png");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->text(),
            "http://b\xc3\xbc"
            "cher.example/caf%C3%A9.png");
  auto other = ResolveReference(*base, "//m\xc3\xbcnchen.example/x.js");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->host(), "m\xc3\xbcnchen.example");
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
    auto resolved = Resolve(base, c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.reference;
    EXPECT_EQ(*resolved, c.want) << c.reference;
  }
}

TEST(ResolveReference, AbnormalExamplesOfTheStandard) {
  // Every "abnormal" example of RFC 3986, section 5.4.2; "http:g" as a
  // strict parser reads it.
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* reference;
    const char* want;
  };
  const Case cases[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Case& c : cases) {
    auto resolved = Resolve(base, c.reference);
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
    auto resolved = Resolve(c.base, c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.want) << c.name;
  }
}

// A reference that does not parse is refused in words that name the first
// character the parser does not take, counted as its skip line shows the
// reference, with no character of a password.
TEST(ResolveReference, SaysWhyAReferenceDoesNotParse) {
  struct Case {
    const char* reference;
    const char* reason;
  };
  const Case cases[] = {
      {"http://[x/", "unexpected 'x' at position 9"},
      {"http://ref:RefS3cret@[::1:8/x.png", "unexpected '/' at position 24"},
      {"http://h:8x/a", "unexpected 'x' at position 11"},
      {"a#b#c", "unexpected '#' at position 4"},
      {"//a@b@c/x.png", "unexpected '@' at position 6"},
      {"http://u:p@ss@h/",
       "the password holds a character to percent-encode, such as '@' (%40), "
       "'/' (%2F), '?' (%3F) or '#' (%23)"},
  };
  for (const Case& c : cases) {
    auto resolved = Resolve("http://h/d/", c.reference);
    ASSERT_FALSE(resolved.has_value()) << c.reference;
    EXPECT_EQ(resolved.error(), c.reason) << c.reference;
  }
}

TEST(ResolveReference, FailsOnWhatNoEncodingMends) {
  EXPECT_FALSE(Resolve("http://h/", "http://[x/").has_value());
  EXPECT_FALSE(Resolve("not a base", "a.png").has_value());
  EXPECT_FALSE(Resolve("http://h/", "//a@b@c/x.png").has_value());
  EXPECT_FALSE(Resolve("http://a@b@c/", "x.png").has_value());
}

// A path that would begin with "//" after an absent authority is written
// so that it cannot read as one: no host anybody named is ever requested.
TEST(ResolveReference, NeverMakesAHostOfAPath) {
  EXPECT_EQ(Resolve("http://h/", "http:/a/..//evil/x.png"),
            "http:/.//evil/x.png");
  EXPECT_EQ(Resolve("http:/a/", "..//evil/x.png"), "http:/.//evil/x.png");
  auto page = ParsePageAddress("http:/a/..//evil/x.png");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->address.text(), "http:/.//evil/x.png");
  EXPECT_EQ(page->address.host(), "");
}

// Escapes are kept as written: an escaped "/" stays one byte of a segment.
// Only a segment of one or two dots, each written "." or "%2E", is a dot
// segment, as browsers read it.
TEST(ResolveReference, KeepsEscapesAsWritten) {
  struct Case {
    const char* base;
    const char* reference;
    const char* want;
  };
  const Case cases[] = {
      {"http://h/d/", "a%2Fb.png", "http://h/d/a%2Fb.png"},
      {"http://h/d/", "/x%2F..%2Fy", "http://h/x%2F..%2Fy"},
      {"http://h/d/", "%2e%2e/x", "http://h/x"},
      {"http://h/d/", ".%2E/x", "http://h/x"},
      {"http://h/d/", "%2E./x", "http://h/x"},
      {"http://h/d/e/", "%2e/%2e%2e/x", "http://h/d/x"},
      {"http://h/d/", "/a/b/%2e%2E", "http://h/a/"},
      {"http://h/d/", "/a/%2e", "http://h/a/"},
      {"http://h/d/", "%2e%2e%2e/x", "http://h/d/%2e%2e%2e/x"},
      {"http://h/d/", "%2ex/%2e%2/x", "http://h/d/%2ex/%2e%252/x"},
      {"http://h/d/", "%2e%2e%2f/x", "http://h/d/%2e%2e%2f/x"},
      {"http://h/d/", "%252e%252e/x", "http://h/d/%252e%252e/x"},
      {"http://h/d/", "a%41.png", "http://h/d/a%41.png"},
      {"http://h/d/", "http://o/a%2Fb", "http://o/a%2Fb"},
      {"http://h/", "http:/%2Fevil/./x.png", "http:/%2Fevil/x.png"},
  };
  for (const Case& c : cases) {
    auto resolved = Resolve(c.base, c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.reference;
    EXPECT_EQ(*resolved, c.want) << c.reference;
  }
}

// The page and a redirect's hop as a request sends them.
TEST(Address, NormalizedForTheRequest) {
  struct Case {
    const char* name;
    const char* typed;
    const char* location;  // nullptr: the page itself
    const char* want;
  };
  const Case cases[] = {
      {"scheme lower-cased", "HTTP://H/x", nullptr, "http://H/x"},
      {"empty path", "http://h", nullptr, "http://h/"},
      {"empty path before a query", "http://h?q", nullptr, "http://h/?q"},
      {"dot segments", "http://h/a/../b/./c", nullptr, "http://h/b/c"},
      {"escapes kept, escaped dots read as dots",
       "http://h/a%2Fb/d/%2e%2E/c%C3%A9", nullptr, "http://h/a%2Fb/c%C3%A9"},
      {"hop from the root", "http://h/p", "/n/./x", "http://h/n/x"},
      {"hop to another host", "http://h/p", "HTTPS://o", "https://o/"},
      {"hop with a space", "http://h/p", "a b", "http://h/a%20b"},
      {"hop keeps the query", "http://h/p?x", "?y", "http://h/p?y"},
  };
  for (const Case& c : cases) {
    auto page = ParsePageAddress(c.typed);
    ASSERT_TRUE(page.has_value()) << c.name;
    if (c.location == nullptr) {
      EXPECT_EQ(page->address.text(), c.want) << c.name;
      continue;
    }
    auto hop = ResolveRedirect(page->address, c.location);
    ASSERT_TRUE(hop.has_value()) << c.name << ": " << hop.error();
    EXPECT_EQ(hop->text(), c.want) << c.name;
  }
}

TEST(Address, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;      // nullptr: no user information
    const char* password;  // nullptr: none
    const char* host;
    const char* port;
    const char* path;
    const char* query;  // nullptr: none
  };
  const Case cases[] = {
      {"http://h/p", "http", nullptr, nullptr, "h", "", "/p", nullptr},
      {"https://u:p%40w@h:8443/a/b?q=1#f", "https", "u", "p%40w", "h", "8443",
       "/a/b", "q=1"},
      {"http://u@[::1]:80/?", "http", "u", nullptr, "[::1]", "80", "/", ""},
      {"http://:pw@h", "http", "", "pw", "h", "", "", nullptr},
      {"http:/p", "http", nullptr, nullptr, "", "", "/p", nullptr},
  };
  for (const Case& c : cases) {
    auto address = ParseAddress(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(address->text(), c.text);
    EXPECT_EQ(address->scheme(), c.scheme) << c.text;
    EXPECT_EQ(address->has_user_info(), c.user != nullptr) << c.text;
    if (c.user != nullptr) {
      EXPECT_EQ(address->user(), c.user) << c.text;
    }
    EXPECT_EQ(address->has_password(), c.password != nullptr) << c.text;
    if (c.password != nullptr) {
      EXPECT_EQ(address->password(), c.password) << c.text;
    }
    EXPECT_EQ(address->host(), c.host) << c.text;
    EXPECT_EQ(address->port(), c.port) << c.text;
    EXPECT_EQ(address->path(), c.path) << c.text;
    EXPECT_EQ(address->has_query(), c.query != nullptr) << c.text;
    if (c.query != nullptr) {
      EXPECT_EQ(address->query(), c.query) << c.text;
    }
  }
}

TEST(UserInformation, RedactedAndRemoved) {
  struct Case {
    const char* url;
    const char* redacted;
    const char* without;  // nullptr: not an absolute address
  };
  const Case cases[] = {
      {"http://user:secret@h/p", "http://user:xxxxx@h/p", "http://h/p"},
      {"http://user@h/p", "http://user@h/p", "http://h/p"},
      {"http://h/p", "http://h/p", "http://h/p"},
      {"http://u:p@h", "http://u:xxxxx@h", "http://h"},
      {"http://u:p:q@h/a@b", "http://u:xxxxx@h/a@b", "http://h/a@b"},
      {"http://u:p@h/a b", "http://u:xxxxx@h/a b", "http://h/a%20b"},
      {"//u:p@h/", "//u:xxxxx@h/", nullptr},
      {"u:p@h/", "u:xxxxx@h/", "u:p@h/"},
      {"mailto:a@b", "mailto:xxxxx@b", "mailto:a@b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactPassword(c.url), c.redacted) << c.url;
    auto address = ParseAddress(c.url);
    EXPECT_EQ(address.has_value(), c.without != nullptr) << c.url;
    if (address) {
      const Address without = WithoutUserInfo(*address);
      EXPECT_EQ(without.text(), c.without) << c.url;
      EXPECT_FALSE(without.has_user_info()) << c.url;
      EXPECT_EQ(without.host(), address->host()) << c.url;
      EXPECT_EQ(without.path(), address->path()) << c.url;
    }
  }
}

// What a user types by mistake still has its password hidden, whether the
// address parses, parses otherwise or not at all.
TEST(RedactPassword, CarelessForms) {
  struct Case {
    const char* name;
    const char* url;
    const char* redacted;
  };
  const Case cases[] = {
      {"one slash", "http:/alice:pw@h:8080/ok", "http:/alice:xxxxx@h:8080/ok"},
      {"three slashes", "http:///alice:pw@h/ok", "http:///alice:xxxxx@h/ok"},
      {"no scheme", "alice:pw@h:8080/ok", "alice:xxxxx@h:8080/ok"},
      {"no scheme, password beginning with a slash", "alice:/pw@h/ok",
       "alice:xxxxx@h/ok"},
      {"no scheme, no user name", ":pw@h/ok", ":xxxxx@h/ok"},
      {"leading space", " http://alice:pw@h/ok", " http://alice:xxxxx@h/ok"},
      {"leading tab and line feed", "\t\nhttp://alice:pw@h/",
       "\t\nhttp://alice:xxxxx@h/"},
      {"backslashes", "http:\\\\alice:pw@h/ok", "http:\\\\alice:xxxxx@h/ok"},
      {"slash in the password", "http://alice:p/w@h:8080/ok",
       "http://alice:xxxxx@h:8080/ok"},
      {"number sign in the password", "http://alice:p#w@h/ok",
       "http://alice:xxxxx@h/ok"},
      {"question mark and backslash in the password",
       "http://alice:p?q\\r@h/ok", "http://alice:xxxxx@h/ok"},
      {"slash and at sign in the password", "http://alice:p/w@x@h/ok",
       "http://alice:xxxxx@h/ok"},
      {"upper-case scheme", "HTTP://alice:pw@h/ok", "HTTP://alice:xxxxx@h/ok"},
      {"empty user name", "http://:pw@h/", "http://:xxxxx@h/"},
      {"empty password", "http://alice:@h/", "http://alice:xxxxx@h/"},
      {"control bytes in the password", "http://u:p\x1b]0;\x07@h/",
       "http://u:xxxxx@h/"},
      {"port, then an at sign in the path", "http://h:8080/a@b",
       "http://h:8080/a@b"},
      // Nothing that looks like a password: unchanged.
      {"user name alone", "http://alice@h:8080/x:y@z",
       "http://alice@h:8080/x:y@z"},
      {"at sign in the path", "https://h/@alice", "https://h/@alice"},
      {"colon and at sign in the path", "http://h/wiki/User:Bob@home",
       "http://h/wiki/User:Bob@home"},
      {"colon and at sign in the query", "http://h/?u=a:b@c",
       "http://h/?u=a:b@c"},
      {"no at sign", "http://h:8080/a:b", "http://h:8080/a:b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactPassword(c.url), c.redacted) << c.name;
  }
}

TEST(WithPasswordHidden, OnlyThePasswordTheParseFinds) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"http://u:topsecret@h/a.png", "http://u:xxxxx@h/a.png"},
      {"http://u@h/a.png", "http://u@h/a.png"},
      {"http://u:@h/", "http://u:xxxxx@h/"},
      {"http://h:8080/@scope/a.js", "http://h:8080/@scope/a.js"},
      // Without a host, what reads as a password is hidden all the same.
      {"ref:RefS3cret@127.0.0.1:8/x.png", "ref:xxxxx@127.0.0.1:8/x.png"},
      {"mailto:a@b.png", "mailto:xxxxx@b.png"},
      {"about:blank", "about:blank"},
  };
  for (const Case& c : cases) {
    auto address = ParseAddress(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(WithPasswordHidden(*address), c.want) << c.text;
  }
}

TEST(SameHost, IpLiteralsCompareAsAddresses) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"h", "H", true},
      {"h", "h2", false},
      {"[0:0::1]", "[::1]", true},
      {"[0:0:0:0:0:0:0:1]", "[::1]", true},
      {"[::0001]", "[::1]", true},
      {"[2001:DB8::A]", "[2001:db8:0:0:0:0:0:a]", true},
      {"[::ffff:127.0.0.1]", "[::ffff:7f00:1]", true},
      {"[1::]", "[1:0:0:0:0:0:0:0]", true},
      {"[::]", "[0:0:0:0:0:0:0:0]", true},
      {"[fe80::1%25eth0]", "[fe80:0::1%25eth0]", true},
      {"[fe80::1%25eth0]", "[fe80::1%25eth1]", false},
      {"[::1]", "[::2]", false},
      {"[1::]", "[::1]", false},
      {"[::1]", "::1", false},
      {"[1:2:3:4:5:6:7:8:9]", "[1:2:3:4:5:6:7:8:9]", true},  // as text
      {"[1:2:3:4:5:6:7::8]", "[1:2:3:4:5:6:7:8]", false},
      {"[1:::2]", "[1::2]", false},
      {"[1::2::3]", "[1:0:2:0:0:0:0:3]", false},
      {"[12345::]", "[2345::]", false},
      {"[::1.2.3.256]", "[::102:300]", false},
      {"[::1.2.3]", "[::102:3]", false},
      {"[1:]", "[1::]", false},
      {"[v1.x]", "[V1.X]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameHost(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(SameHost(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

TEST(RefererFor, StrictOriginWhenCrossOrigin) {
  struct Case {
    const char* page;
    const char* target;
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"http://h/d/p?q=1#f", "http://h/a.png", "http://h/d/p?q=1"},
      {"http://h:80/d/", "http://h/a.png", "http://h:80/d/"},
      {"http://h/d/p", "http://h:8080/a.png", "http://h/"},
      {"http://h/d/p", "https://cdn/a.js", "http://h/"},
      {"https://h/d/p", "https://cdn/a.js", "https://h/"},
      {"https://h/d/p", "http://h/a.js", nullptr},
      {"https://h:8443/d", "https://h:8443/x", "https://h:8443/d"},
      {"http://b\xc3\xbc"
       "cher.example/d/",
       "http://o/x", "http://xn--bcher-kva.example/"},
  };
  for (const Case& c : cases) {
    auto page = ParseAddress(c.page);
    auto target = ParseAddress(c.target);
    ASSERT_TRUE(page && target) << c.page;
    const std::optional<std::string> referer = RefererFor(*page, *target);
    if (c.want == nullptr) {
      EXPECT_EQ(referer, std::nullopt) << c.page << " " << c.target;
    } else {
      EXPECT_EQ(referer, c.want) << c.page << " " << c.target;
    }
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
