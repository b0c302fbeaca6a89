#include <cstring>

#include "platform/ascii.h"
#include "platform/file_names.h"
#include "platform/utf8.h"

namespace pagepack {
namespace {

bool IsAsciiNameByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  if (value < 0x20 || value == 0x7f) return false;
  return std::strchr("/\\<>:\"|?*", byte) == nullptr;
}

// The length of the drive that begins `path` ("C:"), or 0.
size_t DriveLength(std::string_view path) {
  return path.size() >= 2 && IsAsciiAlpha(path[0]) && path[1] == ':' ? 2 : 0;
}

// `folder` without the spaces and dots that end its last part, unless that
// part is "." or "..", which name folders.
std::string_view WithoutTrailingSpacesAndDots(std::string_view folder) {
  if (folder.starts_with("\\\\?\\")) return folder;
  size_t start = DriveLength(folder);
  const size_t separator = folder.find_last_of("\\/");
  if (separator != std::string_view::npos && separator + 1 > start) {
    start = separator + 1;
  }
  const std::string_view last = folder.substr(start);
  if (last == "." || last == "..") return folder;
  while (folder.size() > start &&
         (folder.back() == ' ' || folder.back() == '.')) {
    folder.remove_suffix(1);
  }
  return folder;
}

}  // namespace

void AppendNameText(std::string& name, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  while (!text.empty()) {
    char32_t rune = 0;
    const size_t length = DecodeUtf8(text, &rune);
    // A "%" is escaped too, so that "%E9" of the path and the byte E9 make
    // two names.
    if (length == 0 || text[0] == '%') {
      const auto byte = static_cast<unsigned char>(text[0]);
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xf];
      text.remove_prefix(1);
    } else if (length == 1) {
      name += IsAsciiNameByte(text[0]) ? text[0] : '_';
      text.remove_prefix(1);
    } else {
      name.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
}

size_t NameLength(std::string_view name) {
  size_t units = 0;
  while (!name.empty()) {
    char32_t rune = 0;
    const size_t length = DecodeUtf8(name, &rune);
    // A byte that is not UTF-8 becomes one U+FFFD.
    units += length != 0 && rune >= 0x10000 ? 2 : 1;
    name.remove_prefix(length == 0 ? 1 : length);
  }
  return units;
}

std::string PathInFolder(std::string_view folder, std::string_view name) {
  folder = WithoutTrailingSpacesAndDots(folder);
  std::string path(folder);
  // After \\?\ only "\" separates: a "/" there is part of a name.
  const bool ends_in_separator =
      !path.empty() && (path.back() == '\\' ||
                        (path.back() == '/' && !path.starts_with("\\\\?\\")));
  if (!path.empty() && !ends_in_separator && DriveLength(path) != path.size()) {
    path += '\\';
  }
  path.append(name);
  return path;
}

}  // namespace pagepack
