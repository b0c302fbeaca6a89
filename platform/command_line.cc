#include "platform/command_line.h"

namespace pagepack {

bool IsSystemHelpWord(std::string_view) { return false; }

// Any byte but NUL may stand in a path: the shell's quoting is done before
// the program starts.
std::string FolderMistake(std::string_view) { return std::string(); }

}  // namespace pagepack
