// The certificate authorities a run trusts beyond the system's own.
#ifndef PAGEPACK_PLATFORM_CA_STORE_H_
#define PAGEPACK_PLATFORM_CA_STORE_H_

#include <string>

namespace pagepack {

// Where the authorities are; empty for the system's store.
struct CaStore {
  std::string file;    // a bundle of certificates
  std::string folder;  // a folder of hashed certificates
};

// On Linux the bundle or folder the environment names, in the order curl
// reads them: CURL_CA_BUNDLE, else SSL_CERT_DIR, else SSL_CERT_FILE. On
// Windows nothing: the system's store is used.
CaStore CaStoreFromEnvironment();

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_CA_STORE_H_
