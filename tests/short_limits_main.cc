// The program with its network limits cut to seconds, for the tests of
// stalled and unreachable servers. Built only with the tests; the program
// itself offers no way to change the limits.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"

namespace {

void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  pagepack::RunIo io;
  io.out = [](std::string_view text) { PrintTo(stdout, text); };
  io.err = [](std::string_view text) { PrintTo(stderr, text); };
  io.limits.connect_timeout_seconds = 2;
  io.limits.stall_seconds = 2;
  return pagepack::Run(args, io);
}
