#include "platform/console.h"

#include <unistd.h>

namespace pagepack {

// The streams are binary already.
void PrepareStandardStreams() {}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace pagepack
