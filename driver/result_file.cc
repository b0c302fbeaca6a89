#include "driver/result_file.h"

#include "platform/console.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace pagepack {
namespace {

// Appends `text` with every byte that must not be in a name written "_".
void AppendNamePart(std::string& name, std::string_view text) {
  for (char c : text) name += IsNameByteAllowed(c) ? c : '_';
}

}  // namespace

std::string ResultFileName(std::string_view target, std::string_view host,
                           std::string_view path) {
  std::string name;
  name.reserve(target.size() + host.size() + path.size() + 8);
  name.append(target).append("/[");
  AppendNamePart(name, host);
  name.append("] ");
  AppendNamePart(name, path);
  name.append(".htm");
  return name;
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

ResultFile::ResultFile(std::string name, std::unique_ptr<FileReplacer> file)
    : name_(std::move(name)), file_(std::move(file)) {}
ResultFile::ResultFile(ResultFile&&) noexcept = default;
ResultFile& ResultFile::operator=(ResultFile&&) noexcept = default;
ResultFile::~ResultFile() = default;

std::expected<ResultFile, std::string> ResultFile::Open(
    const std::string& name) {
  auto file = FileReplacer::Create(name);
  if (!file) return std::unexpected(Message(name, file.error()));
  return ResultFile(name, std::move(*file));
}

void ResultFile::Append(std::string_view bytes) { file_->Append(bytes); }

void ResultFile::AppendLasting(std::string_view bytes) {
  file_->AppendLasting(bytes);
}

std::expected<size_t, std::string> ResultFile::Close() {
  auto written = file_->Commit();
  file_.reset();
  if (!written) return std::unexpected(Message(name_, written.error()));
  return *written;
}

}  // namespace pagepack
