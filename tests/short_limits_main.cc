// The program with its network limits cut to seconds and its size limits
// to megabytes, for the tests of stalled, unreachable and hostile servers.
// Built only with the tests; the program itself offers no way to change
// the limits.
#include <string>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
  pagepack::RunIo io = pagepack::ConsoleIo();
  io.network = pagepack::HttpNetwork(
      {.connect_timeout_seconds = 2, .stall_seconds = 2});
  io.sizes.held = size_t{2} << 20;
  io.sizes.page = uint64_t{4} << 20;
  io.sizes.resource = uint64_t{1} << 20;
  io.sizes.saved_page = uint64_t{8} << 20;
  return pagepack::Run(std::vector<std::string>(argv, argv + argc), io);
}
