// The result file on Windows: the temporary file is written with WriteFile,
// flushed with FlushFileBuffers and renamed onto the result's name through
// its own handle, which replaces an existing file whole. From its creation
// the temporary file is marked for deletion on its handle, and the mark is
// cleared only for the rename, so that a process ended at any moment (End
// task, taskkill /f, TerminateProcess) leaves nothing behind. Where the
// file system refuses the mark or the rename through a handle, the file is
// moved by name (MoveFileExW), and Ctrl+C, Ctrl+Break and the console
// window closing remove it, as SIGINT and SIGTERM do elsewhere. A replace that
// another program's open handle refuses is tried again for a while. Names go
// to the system in UTF-16.
#include <windows.h>
// The system's own ReplaceFile is a macro; nothing here may take its name.
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/files_win.h"
#include "platform/utf16_win.h"

namespace pagepack {
namespace {

// The temporary file being written, for the console's control handler,
// which runs on a thread of its own and can reach nothing else: hence the
// file-level state. The lock keeps the handler from deleting while a file
// is made or renamed; the handler takes it and never gives it back, as the
// process is ending, so no temporary file is made after its removal.
SRWLOCK g_temp_lock = SRWLOCK_INIT;
std::wstring* g_temp = nullptr;  // guarded by g_temp_lock; null: none
std::atomic<bool> g_handler_set{false};

BOOL WINAPI RemoveTempOnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      AcquireSRWLockExclusive(&g_temp_lock);
      if (g_temp != nullptr) DeleteFileW(g_temp->c_str());
      break;
  }
  // The system's own handler, next, ends the process.
  return FALSE;
}

// An error of the program's own (bit 29 marks those): a folder stands at the
// result's name, which the system reports as a denied access.
constexpr DWORD kFolderInTheWay = (DWORD{1} << 29) | 1;
// Another program has the result file open, and kept it open while the
// replace was tried again.
constexpr DWORD kInUse = (DWORD{1} << 29) | 2;

// The messages of the errors a result file meets, worded as the C library
// of the other systems words them, so that the program says the same
// everywhere; any other error in the system's own words.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "Permission denied";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILE_TOO_LARGE:
      return "File too large";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return "Invalid argument";
    case kFolderInTheWay:
      return "Is a directory";
    case kInUse:
      return kFileInUse;
  }
  wchar_t* text = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message =
      size == 0 ? std::string() : Utf8FromWide(std::wstring_view(text, size));
  LocalFree(text);
  while (!message.empty() && std::strchr(" .\r\n", message.back()) != nullptr) {
    message.pop_back();
  }
  return message.empty() ? "Windows error " + std::to_string(error) : message;
}

FileError Fail(FileError::Stage stage, DWORD error) {
  return FileError{stage, ErrorText(error)};
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The longest time a replace refused by another program's open handle is
// tried again: virus scanners and indexers let go of a new file within
// milliseconds, an editor or a browser not at all.
constexpr ULONGLONG kInUseRetryMs = 2000;

// Sets or clears the mark that deletes the file when its last handle
// closes, also when the process is ended from outside.
bool MarkForDeletion(HANDLE file, bool mark) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = mark ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Renames the open `file` to `path`, replacing a file there. Returns the
// system's error, 0 on success.
DWORD RenameByHandle(HANDLE file, const std::wstring& path) {
  const size_t name_bytes = path.size() * sizeof(wchar_t);
  const size_t size =
      offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  // FILE_RENAME_INFO ends in the name: a buffer of its alignment.
  auto buffer = std::make_unique<uint64_t[]>((size + 7) / 8);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, path.c_str(), name_bytes + sizeof(wchar_t));
  if (!SetFileInformationByHandle(file, FileRenameInfo, info,
                                  static_cast<DWORD>(size))) {
    return GetLastError();
  }
  return 0;
}

// Errors of a rename through a handle that the file system does not offer.
bool RenameByHandleRefused(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION;
}

// Whether a replace of `path` that failed with `error` may have failed
// because another program has the file open, which the system reports as a
// sharing violation or as a denied access: then it is worth trying again.
// A folder or a read-only file at `path` is denied for good.
bool MayBeHeldOpen(DWORD error, const std::wstring& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return true;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return error == ERROR_ACCESS_DENIED &&
         attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ==
             0;
}

// Whether another program has `path` open without letting it be deleted,
// after a replace failed with `error`: an open for deletion, which every
// sharing mode but that one lets through, fails with a sharing violation.
bool HeldOpenByAnother(DWORD error, const std::wstring& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return true;
  }
  const HANDLE probe =
      CreateFileW(path.c_str(), DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The longest name one folder entry may have, in UTF-16 units.
constexpr size_t kNameMax = 255;

// WriteFile takes a DWORD of bytes; larger writes go in parts.
constexpr size_t kMostPerWrite = size_t{1} << 30;

// Temporary names tried before the folder is taken to refuse them.
constexpr int kNameTries = 100;

}  // namespace

std::wstring SystemPath(const std::wstring& path) {
  // The temporary file's name may be longer than the result's.
  constexpr size_t kTempMargin = 24;
  if (path.starts_with(L"\\\\?\\")) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return path;
  full.resize(size);
  if (full.size() + kTempMargin < MAX_PATH) return path;
  // A device path (\\.\) has no extended form.
  if (full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

struct FileReplacer::State {
  ~State() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!temp.empty()) {
      DeleteFileW(temp.c_str());
      Forget();
    }
  }

  // Tells the control handler that the temporary file is gone.
  void Forget() {
    AcquireSRWLockExclusive(&g_temp_lock);
    if (g_temp == &temp) g_temp = nullptr;
    ReleaseSRWLockExclusive(&g_temp_lock);
  }

  void Write(std::string_view bytes) {
    given += bytes.size();
    while (error == 0 && !bytes.empty()) {
      const DWORD part =
          static_cast<DWORD>(std::min(bytes.size(), kMostPerWrite));
      DWORD written = 0;
      if (!WriteFile(file, bytes.data(), part, &written, nullptr)) {
        error = GetLastError();
      } else if (written == 0) {
        error = ERROR_HANDLE_DISK_FULL;
      }
      bytes.remove_prefix(written);
    }
  }

  // Gives the temporary file the name `path` once; returns the system's
  // error, 0 on success. A marked file is renamed through its handle, its
  // mark cleared only for the rename and set again when the rename fails;
  // else the file, closed, is moved by name.
  DWORD NameOnce() {
    if (marked) {
      if (!MarkForDeletion(file, false)) return GetLastError();
      const DWORD error = RenameByHandle(file, path);
      if (error == 0) return 0;
      if (!RenameByHandleRefused(error)) {
        if (!MarkForDeletion(file, true)) marked = false;
        return error;
      }
      marked = false;  // the file system renames by name only
    }
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return GetLastError();
    }
    return 0;
  }

  std::wstring path;
  std::wstring temp;  // empty once renamed or removed
  HANDLE file = INVALID_HANDLE_VALUE;
  bool marked = false;  // the file is deleted when its handle closes
  DWORD error = 0;      // the first failure
  uint64_t given = 0;   // bytes given to be written
};

FileReplacer::FileReplacer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

FileReplacer::~FileReplacer() = default;

// The temporary file always has a name: Windows has no file without one.
std::expected<std::unique_ptr<FileReplacer>, FileError> FileReplacer::Create(
    const std::string& path, Temporary) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        FileError{FileError::kCreate, "file name holds a NUL byte"});
  }
  auto state = std::make_unique<State>();
  state->path = SystemPath(WideFromUtf8(path));
  const size_t separator = state->path.find_last_of(L"/\\");
  const std::wstring folder = separator == std::wstring::npos
                                  ? std::wstring()
                                  : state->path.substr(0, separator + 1);
  // The temporary name is short, so a result name that is too long must be
  // caught here, before anything is written.
  if (state->path.size() - folder.size() > kNameMax) {
    return std::unexpected(
        Fail(FileError::kCreate, ERROR_FILENAME_EXCED_RANGE));
  }

  if (!g_handler_set.exchange(true)) {
    SetConsoleCtrlHandler(RemoveTempOnControl, TRUE);
  }
  // The handler waits while the file is made, so that no temporary file
  // exists that it does not know of.
  DWORD create_error = ERROR_FILE_EXISTS;
  const unsigned long long seed =
      GetTickCount64() * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId();
  AcquireSRWLockExclusive(&g_temp_lock);
  for (int i = 0; i < kNameTries && (create_error == ERROR_FILE_EXISTS ||
                                     create_error == ERROR_ALREADY_EXISTS);
       ++i) {
    wchar_t suffix[24];
    swprintf(suffix, std::size(suffix), L".pagepack-%06llx",
             (seed + static_cast<unsigned long long>(i) * 7919) & 0xFFFFFF);
    std::wstring temp = folder + suffix;
    // Others may delete it, so that the control handler can remove it by
    // name while it is open; DELETE access for the mark and the rename
    // through the handle.
    HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      state->file = file;
      state->marked = MarkForDeletion(file, true);
      state->temp = std::move(temp);
      g_temp = &state->temp;
      create_error = 0;
    } else {
      create_error = GetLastError();
    }
  }
  ReleaseSRWLockExclusive(&g_temp_lock);
  if (create_error != 0) {
    return std::unexpected(Fail(FileError::kCreate, create_error));
  }
  return std::unique_ptr<FileReplacer>(new FileReplacer(std::move(state)));
}

void FileReplacer::Write(std::string_view bytes) { state_->Write(bytes); }

std::expected<size_t, FileError> FileReplacer::Commit() {
  State& s = *state_;
  if (s.error == 0 && !FlushFileBuffers(s.file)) s.error = GetLastError();
  // Each try holds the lock, so that the control handler never removes the
  // file while it is being named; the waits between tries do not.
  const ULONGLONG deadline = GetTickCount64() + kInUseRetryMs;
  DWORD wait_ms = 5;
  while (s.error == 0) {
    AcquireSRWLockExclusive(&g_temp_lock);
    const DWORD error = s.NameOnce();
    ReleaseSRWLockExclusive(&g_temp_lock);
    if (error == 0) break;
    if (!MayBeHeldOpen(error, s.path)) {
      s.error = error == ERROR_ACCESS_DENIED && IsFolder(s.path)
                    ? kFolderInTheWay
                    : error;
    } else if (GetTickCount64() >= deadline) {
      s.error = HeldOpenByAnother(error, s.path) ? kInUse : error;
    } else {
      Sleep(wait_ms);
      wait_ms = std::min<DWORD>(wait_ms * 2, 200);
    }
  }
  AcquireSRWLockExclusive(&g_temp_lock);
  if (s.file != INVALID_HANDLE_VALUE && !CloseHandle(s.file) && s.error == 0) {
    s.error = GetLastError();
  }
  s.file = INVALID_HANDLE_VALUE;
  // A marked file is gone with its handle; one that is not is removed here.
  if (s.error != 0) DeleteFileW(s.temp.c_str());
  if (g_temp == &s.temp) g_temp = nullptr;
  ReleaseSRWLockExclusive(&g_temp_lock);
  s.temp.clear();
  if (s.error != 0) return std::unexpected(Fail(FileError::kWrite, s.error));
  return s.given;
}

}  // namespace pagepack
