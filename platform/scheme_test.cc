/*
 * Table tests of which typed texts count as a bare host and port, and of which refusal text
 * SchemeRefusal gives for each kind of scheme.
 */
#include "platform/scheme.h"

#include <gtest/gtest.h>

namespace pagepack {
namespace {

// A host and port match only when the port has one to five digits and is followed by the end, "/",
// "?" or "#".
TEST(IsHostAndPortWithoutScheme, OnlyAHostAPortAndWhatEndsIt) {
  struct Case {
    const char* typed;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true},
      {"localhost:8080", true},
      {"example.org:443/docs?x#y", true},
      {"my_host:80?q", true},
      {"[::1]:80", true},
      {"h:65535#top", true},
      {"localhost", false},
      {"localhost:", false},
      {"h:123456", false},    // no port has six digits
      {"h:80x", false},       // nor letters
      {"alice:pw@h", false},  // a user and password
      {"mailto:a@b", false},
      {"http://h:80/", false},  // a scheme
      {"[::1:80", false},
      {":80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHostAndPortWithoutScheme(c.typed), c.want) << c.typed;
  }
}

TEST(SchemeRefusal, SaysWhatToType) {
  const std::string no_scheme =
      "no scheme: an address begins with http:// or https://";
  const std::string refused = "only http and https addresses are fetched";
  struct Case {
    const char* address;
    std::string want;
  };
  // "alice:pw@h/ok" parses as the scheme "alice", but an "@" before the first "/" marks it as a
  // user name, so no scheme; with "//" after the colon it stays an unknown scheme, and a
  // one-letter scheme such as "C" is taken for a drive and refused.
  const Case cases[] = {
      {"example.org", no_scheme},
      {"/docs/guide.html", no_scheme},
      {"alice:pw@h/ok", no_scheme},  // the user name is no scheme
      {"localhost:8080",
       "no scheme: type http:// or https:// before the host and port"},
      {"htp://h/",
       "unknown scheme 'htp': an address begins with http:// or https://"},
      {"alice://pw@h/",
       "unknown scheme 'alice': an address begins with "
       "http:// or https://"},
      {"file:///etc/hosts", refused},
      {"FTP://h/", refused},
      {"mailto:a@b", refused},
      {"view-source:http://h/", refused},
      {"C:\\saved\\page.html", refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SchemeRefusal(c.address), c.want) << c.address;
  }
}

}  // namespace
}  // namespace pagepack
