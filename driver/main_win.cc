// pagepack on Windows: the command line is read wide, so that a target
// folder or an address outside the system's code page comes through whole,
// and handed to the run as UTF-8.
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/utf16_win.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(pagepack::Utf8FromWide(argv[i]));
  }
  return pagepack::Run(arguments, pagepack::ConsoleIo());
}
