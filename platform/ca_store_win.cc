#include "platform/ca_store.h"

namespace pagepack {

// Schannel checks certificates against the system's store.
CaStore CaStoreFromEnvironment() { return {}; }

}  // namespace pagepack
