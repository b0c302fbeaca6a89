// hold_open FILE: opens FILE as an editor or a virus scanner does (reading,
// others may read and write it but not delete or replace it), prints "held"
// and keeps it open until a line or the end of standard input arrives, then
// waits MILLISECONDS more (default 0) and closes it. Exit status 0 when the
// file was held, 1 when it could not be opened.
//   hold_open.exe FILE [MILLISECONDS]
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, "held\n", 5, &written, nullptr);
  FlushFileBuffers(out);
  char byte = 0;
  DWORD read = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, &byte, 1, &read, nullptr) && read == 1 && byte != '\n') {
  }
  if (argc > 2) Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  CloseHandle(file);
  return 0;
}
