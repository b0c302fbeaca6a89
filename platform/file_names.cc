/*
 * Makes file names the POSIX way: "/" and control bytes become "_", lengths are counted in bytes,
 * and folders are joined with "/".
 */
#include "platform/file_names.h"

namespace pagepack {

void AppendNameText(std::string& name, std::string_view text) {
  for (char c : text) {
    const auto value = static_cast<unsigned char>(c);
    name += c != '/' && value >= 0x20 && value != 0x7f ? c : '_';
  }
}

size_t NameLength(std::string_view name) { return name.size(); }

std::string PathInFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty()) path += '/';
  path.append(name);
  return path;
}

}  // namespace pagepack
