// The program with its network limits cut to seconds, for the tests of
// stalled and unreachable servers. Built only with the tests; the program
// itself offers no way to change the limits.
#include <string>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
  pagepack::RunIo io = pagepack::ConsoleIo();
  io.limits.connect_timeout_seconds = 2;
  io.limits.stall_seconds = 2;
  return pagepack::Run(std::vector<std::string>(argv, argv + argc), io);
}
