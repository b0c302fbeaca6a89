#include "platform/command_line.h"

namespace pagepack {

bool IsSystemHelpWord(std::string_view word) { return word == "/?"; }

std::string FolderMistake(std::string_view folder) {
  const size_t quote = folder.find('"');
  if (quote == std::string_view::npos) return std::string();
  // The folder as it was meant: what stands before the quote, without the
  // backslashes that were to end it.
  std::string_view meant = folder.substr(0, quote);
  while (meant.ends_with('\\')) meant.remove_suffix(1);
  if (meant.empty()) meant = "C:\\My Pages";
  std::string text =
      "holds a double quote, which no Windows path can hold: a backslash "
      "before a closing quote escapes it. Write \"";
  text.append(meant).append("\" or \"").append(meant).append("\\\\\".");
  return text;
}

}  // namespace pagepack
