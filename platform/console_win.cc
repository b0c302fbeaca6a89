#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "platform/console.h"

namespace pagepack {

void IgnoreBrokenPipes() {}

// In the text mode a stream starts in, every "\n" would go out as "\r\n".
void PrepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// A console answers GetConsoleMode; the null device, which _isatty counts
// as a character device, does not. The erase sequence needs the console's
// terminal processing, which older consoles refuse: they get no line.
bool StandardErrorIsTerminal() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == INVALID_HANDLE_VALUE || error == nullptr ||
      !GetConsoleMode(error, &mode)) {
    return false;
  }
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace pagepack
