/*
 * Builds the certificate location from environment variables; the first non-empty one wins.
 */
#include "platform/ca_store.h"

#include <stdlib.h>

namespace pagepack {
namespace {

// A variable set to the empty string counts as unset, so the next one is tried.
const char* NonEmpty(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

CaStore CaStoreFromEnvironment() {
  CaStore store;
  if (const char* bundle = NonEmpty("CURL_CA_BUNDLE")) {
    store.file = bundle;
  } else if (const char* folder = NonEmpty("SSL_CERT_DIR")) {
    store.folder = folder;
  } else if (const char* file = NonEmpty("SSL_CERT_FILE")) {
    store.file = file;
  }
  return store;
}

}  // namespace pagepack
