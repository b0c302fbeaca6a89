#include "platform/ca_store.h"

namespace pagepack {

// Schannel checks certificates against the system's store.
CaStore CaStoreFromEnvironment() {
  CaStore store;
  store.revocation_best_effort = true;
  return store;
}

}  // namespace pagepack
