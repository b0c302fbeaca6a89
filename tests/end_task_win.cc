// end_task LINE PROGRAM [ARG]...: starts PROGRAM with its standard output
// on a pipe, copies that output to its own, and ends PROGRAM with
// TerminateProcess, as the Task Manager's End task does, once PROGRAM has
// printed a line that reads LINE. Exit status 0 when PROGRAM was ended so,
// 3 when it ended first, 1 when it could not be started.
#include <windows.h>

#include <string>

namespace {

// `argument` quoted as the C runtime reads it back.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += unit;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  int length = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr,
                                   nullptr);
  std::string line(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, line.data(), length, nullptr,
                      nullptr);
  line.back() = '\n';
  std::wstring command;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command += L' ';
    command += Quoted(argv[i]);
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return 1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return 1;
  }
  CloseHandle(write_end);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string seen;
  char chunk[4096];
  DWORD read = 0;
  bool ended = false;
  while (!ended && ReadFile(read_end, chunk, sizeof chunk, &read, nullptr) &&
         read > 0) {
    DWORD written = 0;
    WriteFile(out, chunk, read, &written, nullptr);
    seen.append(chunk, read);
    if (seen.starts_with(line) || seen.find("\n" + line) != std::string::npos) {
      ended = TerminateProcess(process.hProcess, 1) != 0;
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  return ended ? 0 : 3;
}
