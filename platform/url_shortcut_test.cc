// ResolveReference joins plain references onto plain bases without the
// parser; whatever the base and reference, it must give what the parser
// gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/url.h"

namespace pagepack {
namespace {

// Every part of `address`, for comparing two addresses whole.
std::string Parts(const Address& address) {
  std::string parts = address.text();
  for (std::string_view part :
       {address.scheme(), address.user(), address.password(), address.host(),
        address.port(), address.path(), address.query()}) {
    parts.append("|").append(part);
  }
  for (bool flag : {address.has_authority(), address.has_user_info(),
                    address.has_password(), address.has_query()}) {
    parts += flag ? '1' : '0';
  }
  return parts;
}

void ExpectSameAsResolver(const std::string& base_text,
                          const std::string& reference) {
  auto base = ParseAddress(base_text);
  if (!base) return;
  auto fast = ResolveReference(*base, reference);
  auto general = ResolveReferenceByParser(*base, reference);
  ASSERT_EQ(fast.has_value(), general.has_value())
      << "base " << base_text << " reference " << reference;
  if (fast) {
    EXPECT_EQ(Parts(*fast), Parts(*general))
        << "base " << base_text << " reference " << reference;
  } else {
    EXPECT_EQ(fast.error(), general.error())
        << "base " << base_text << " reference " << reference;
  }
}

const std::vector<std::string> kBases = {
    "http://h/docs/index.html",
    "http://h/docs/",
    "http://h/",
    "http://h",
    "https://h.example.org:8443/a/b/c.html",
    "http://127.0.0.1:8080/page",
    "http://h:/x/y",
    "http://h/a/./b/c",
    "http://h/a/../b/c",
    "http://h/a//b/c",
    "http://h/a/b?q=1",
    "http://h/a/b#f",
    "http://H/a/b",
    "HTTP://h/a/b",
    "http://[::1]:80/a/b",
    "http://h/%7Ea/b",
    "http://h/a b/c",
    "ftp://h/a/b",
    "http://h/.../b",
    "http://h/a/..",
};

const std::vector<std::string> kReferences = {
    "a.png",     "img/a.png", "/img/a.png",  "//other/a.png",
    "./a.png",   "../a.png",  "a/../b",      "a/./b",
    "..",        ".",         "...",         ".a/b.",
    "a//b",      "/",         "~u/a_b-c.js", "a.png?x=1",
    "a.png#top", "?q",        "#f",          "",
    "a b.png",   "%41.png",   "http://x/y",  "data:,x",
    "a:b",       "\xe9.png",  "a\\b",        "/..",
    "/a/./b",    "a/.."};

TEST(ResolveReference, SameAsTheGeneralResolver) {
  for (const std::string& base : kBases) {
    for (const std::string& reference : kReferences) {
      ExpectSameAsResolver(base, reference);
    }
  }
}

TEST(ResolveReference, SameAsTheGeneralResolverOnRandomPaths) {
  const std::vector<std::string> pieces = {"a", "/", ".", "..", "-", "_",
                                           "~", "Z", "9", ":",  "%", "?"};
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  auto path = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += pieces[pick(random)];
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string base = "http://h.test/" + path(round % 7);
    ExpectSameAsResolver(base, path(1 + round % 9));
  }
}

}  // namespace
}  // namespace pagepack
