// The certificate authorities a run trusts beyond the system's own.
#ifndef PAGEPACK_PLATFORM_CA_STORE_H_
#define PAGEPACK_PLATFORM_CA_STORE_H_

#include <string>

namespace pagepack {

// Where the authorities are; empty for the system's store.
struct CaStore {
  std::string file;    // a bundle of certificates
  std::string folder;  // a folder of hashed certificates
  // Whether a certificate whose revocation cannot be checked is taken: one
  // whose authority names no revocation list (a private or corporate
  // authority, a TLS-inspecting proxy) or whose list cannot be reached. A
  // certificate known to be revoked is refused all the same.
  bool revocation_best_effort = false;
};

// On Linux the bundle or folder the environment names, in the order curl
// reads them: CURL_CA_BUNDLE, else SSL_CERT_DIR, else SSL_CERT_FILE; the
// TLS library there checks no revocation. On Windows no file nor folder:
// the system's store is used, whatever the environment says, and
// revocation is checked where it can be (revocation_best_effort), as
// Windows' own strict check refuses every certificate of an authority that
// names no list.
CaStore CaStoreFromEnvironment();

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_CA_STORE_H_
