#include "driver/result_file.h"

#include "platform/files.h"

namespace pagepack {

std::string ResultFileName(std::string_view target, std::string_view host,
                           std::string_view path) {
  std::string name;
  name.reserve(target.size() + host.size() + path.size() + 8);
  name.append(target).append("/[").append(host).append("] ");
  for (char c : path) name += c == '/' ? '_' : c;
  name.append(".htm");
  return name;
}

std::expected<size_t, std::string> WriteResultFile(const std::string& name,
                                                   std::string_view page) {
  auto written = ReplaceFile(name, page);
  if (written) return *written;
  const char* what = written.error().stage == FileError::kCreate
                         ? "Could not create the target file '"
                         : "Could not write to the target file '";
  std::string message = what;
  message.append(name).append("': ").append(written.error().message);
  message += '\n';
  return std::unexpected(std::move(message));
}

}  // namespace pagepack
