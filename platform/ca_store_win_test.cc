// The certificate authorities on Windows: the system's store, and a
// revocation check that does not refuse what it cannot check. (Wine's
// Schannel checks no revocation, so only the choice can be shown here.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/ca_store.h"

namespace pagepack {
namespace {

TEST(CaStore, SystemStoreAndRevocationBestEffort) {
  struct Case {
    const char* name;
    const char* variable;  // set to a bundle's path for the case, or null
  };
  const Case cases[] = {
      {"no variable", nullptr},
      {"CURL_CA_BUNDLE is not read", "CURL_CA_BUNDLE"},
      {"SSL_CERT_FILE is not read", "SSL_CERT_FILE"},
      {"SSL_CERT_DIR is not read", "SSL_CERT_DIR"},
  };
  for (const Case& c : cases) {
    if (c.variable != nullptr) _putenv_s(c.variable, "C:\\ca\\bundle.crt");
    const CaStore store = CaStoreFromEnvironment();
    if (c.variable != nullptr) _putenv_s(c.variable, "");
    EXPECT_EQ(store.file, "") << c.name;
    EXPECT_EQ(store.folder, "") << c.name;
    EXPECT_TRUE(store.revocation_best_effort) << c.name;
  }
}

}  // namespace
}  // namespace pagepack
