#include "driver/result_file.h"

#include <cstdint>
#include <cstdio>

#include "platform/console.h"
#include "platform/file_names.h"
#include "platform/utf8.h"

namespace pagepack {
namespace {

// FNV-1a, 64 bits: enough to tell apart the long names of one folder.
uint64_t NameHash(std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// Of 48 bits, two names of a few thousand cut in one folder share one only
// once in many millions of times, and the cut keeps most of the path.
constexpr int kHashDigits = 12;

// `name` ("[HOST] PATH.htm") cut to fit kLongestName, as ResultFileName
// says; unchanged when it fits.
std::string FittingName(std::string name) {
  if (NameLength(name) <= kLongestName) return name;
  constexpr std::string_view kEnd = ".htm";
  char tail[kHashDigits + kEnd.size() + 2];
  std::snprintf(
      tail, sizeof tail, "~%0*llx%s", kHashDigits,
      static_cast<unsigned long long>(NameHash(name) >> (64 - 4 * kHashDigits)),
      kEnd.data());
  const std::string_view stem =
      std::string_view(name).substr(0, name.size() - kEnd.size());
  const size_t limit = kLongestName - NameLength(tail);
  size_t kept = 0;
  size_t length = 0;
  while (kept < stem.size()) {
    char32_t rune = 0;
    size_t step = DecodeUtf8(stem.substr(kept), &rune);
    if (step == 0) step = 1;  // a byte that is not UTF-8 stands alone
    const size_t units = NameLength(stem.substr(kept, step));
    if (length + units > limit) break;
    length += units;
    kept += step;
  }
  std::string fitting(stem.substr(0, kept));
  fitting += tail;
  return fitting;
}

}  // namespace

std::string ResultFileName(std::string_view target, std::string_view host,
                           std::string_view path) {
  std::string name = "[";
  AppendNameText(name, host);
  name += "] ";
  AppendNameText(name, path);
  name += ".htm";
  return PathInFolder(target, FittingName(std::move(name)));
}

namespace {

std::string Message(const std::string& name, const FileError& error) {
  const char* what = error.stage == FileError::kCreate
                         ? "Could not create the target file '"
                         : "Could not write to the target file '";
  std::string message = what;
  message.append(EscapeControlBytes(name))
      .append("': ")
      .append(EscapeControlBytes(error.message));
  message += '\n';
  return message;
}

}  // namespace

std::expected<std::unique_ptr<FileReplacer>, std::string> OpenResultFile(
    const std::string& name) {
  auto file = FileReplacer::Create(name);
  if (!file) return std::unexpected(Message(name, file.error()));
  return std::move(*file);
}

std::expected<size_t, std::string> CloseResultFile(const std::string& name,
                                                   FileReplacer& file) {
  auto written = file.Commit();
  if (!written) return std::unexpected(Message(name, written.error()));
  return *written;
}

}  // namespace pagepack
