#include "platform/console_win.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/console.h"
#include "platform/utf16_win.h"

namespace pagepack {
namespace {

// A standard stream's handle; a null or invalid one takes nothing.
class HandleCalls : public StreamCalls {
 public:
  explicit HandleCalls(HANDLE handle) : handle_(handle) {}

  bool IsConsole() override {
    DWORD mode = 0;
    return GetConsoleMode(handle_, &mode) != 0;
  }
  size_t WriteConsoleText(std::wstring_view text) override {
    DWORD written = 0;
    const auto size =
        static_cast<DWORD>(std::min<size_t>(text.size(), INT_MAX));
    if (!WriteConsoleW(handle_, text.data(), size, &written, nullptr)) return 0;
    return written;
  }
  size_t WriteBytes(std::string_view bytes) override {
    DWORD written = 0;
    const auto size =
        static_cast<DWORD>(std::min<size_t>(bytes.size(), INT_MAX));
    if (!WriteFile(handle_, bytes.data(), size, &written, nullptr)) return 0;
    return written;
  }

 private:
  HANDLE handle_;
};

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }

// The mode standard error's console had before the progress line asked for
// terminal processing, put back as the process ends: the console outlives
// the program, and the shell that runs in it next expects its own mode.
// File-level state, as the exit and the console's control handler, which
// runs on a thread of its own, reach nothing else.
HANDLE g_changed_console = nullptr;  // null: the mode was not changed
DWORD g_mode_before = 0;

void RestoreConsoleMode() {
  const HANDLE console =
      InterlockedExchangePointer(&g_changed_console, nullptr);
  if (console != nullptr) SetConsoleMode(console, g_mode_before);
}

BOOL WINAPI RestoreConsoleModeOnControl(DWORD) {
  RestoreConsoleMode();
  return FALSE;  // the next handler, and at last the system's, goes on
}

}  // namespace

void PrintThrough(StreamCalls& calls, std::string_view text) {
  if (!calls.IsConsole()) {
    while (!text.empty()) {
      const size_t written = calls.WriteBytes(text);
      if (written == 0) return;
      text.remove_prefix(std::min(written, text.size()));
    }
    return;
  }
  const std::wstring wide = WideFromUtf8(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    size_t part = std::min(rest.size(), kMaxConsoleUnits);
    // A character of two units is not split between calls.
    if (part < rest.size() && IsHighSurrogate(rest[part - 1])) --part;
    const size_t written = calls.WriteConsoleText(rest.substr(0, part));
    if (written == 0) return;
    rest.remove_prefix(std::min(written, rest.size()));
  }
}

void IgnoreBrokenPipes() {}

void PrintTo(StandardStream stream, std::string_view text) {
  const HANDLE handle = GetStdHandle(
      stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  HandleCalls calls(handle);
  PrintThrough(calls, text);
}

// A console answers GetConsoleMode; the null device, which _isatty counts
// as a character device, does not. The erase sequence needs the console's
// terminal processing, which older consoles refuse: they get no line.
// Where it is turned on here, the console's mode is put back as it was when
// the process exits or a console control event ends it.
bool StandardErrorIsTerminal() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == INVALID_HANDLE_VALUE || error == nullptr ||
      !GetConsoleMode(error, &mode)) {
    return false;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  if (g_changed_console == nullptr) {
    g_mode_before = mode;
    g_changed_console = error;
    std::atexit(RestoreConsoleMode);
    SetConsoleCtrlHandler(RestoreConsoleModeOnControl, TRUE);
  }
  return true;
}

size_t StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) ||
      info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<size_t>(info.dwSize.X);
}

namespace {

// Whether a transient line shows; read by the console's control handler,
// which runs on a thread of its own.
volatile LONG g_line_shows = 0;

BOOL WINAPI EraseLineOnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ||
      event == CTRL_CLOSE_EVENT) {
    EraseTransientLineForSignal();
  }
  return FALSE;  // the next handler, in the end the system's, ends the process
}

}  // namespace

void EraseTransientLineOnEndingSignals() {
  SetConsoleCtrlHandler(EraseLineOnControl, TRUE);
}

void TransientLineShows(bool shows) {
  InterlockedExchange(&g_line_shows, shows ? 1 : 0);
}

void EraseTransientLineForSignal() {
  if (InterlockedExchange(&g_line_shows, 0) == 0) return;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error != INVALID_HANDLE_VALUE && error != nullptr) {
    WriteConsoleW(error, L"\r\x1b[K", 4, &written, nullptr);
  }
}

}  // namespace pagepack
