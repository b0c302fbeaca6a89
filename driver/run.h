// One run of the program, from the command line to the result file.
#ifndef PAGEPACK_DRIVER_RUN_H_
#define PAGEPACK_DRIVER_RUN_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/home.h"
#include "platform/http_client.h"
#include "platform/network.h"

namespace pagepack {

// Sizes no real page comes near, yet far below what a machine holds: past
// them a download stops, or a resource is left out, so that memory stays
// bounded whatever a server sends. Only test builds change them.
struct SizeLimits {
  uint64_t page = uint64_t{1} << 30;        // the page's body
  uint64_t resource = uint64_t{256} << 20;  // one resource's body
  uint64_t saved_page = uint64_t{2} << 30;  // the page once inlined
  // Bodies received ahead and not yet inlined, the one needed next aside.
  size_t held = size_t{64} << 20;
};

// Makes the run's network, or tells why it cannot be made.
using NetworkMaker =
    std::function<std::expected<std::unique_ptr<Network>, std::string>()>;

// The HTTP client with `limits`, as a NetworkMaker.
NetworkMaker HttpNetwork(const HttpLimits& limits = {});

// Where a run's text goes, where it reads its environment and how it
// reaches the network. Each print puts its text out at once, so that
// progress shows while the run goes on.
struct RunIo {
  std::function<void(std::string_view)> out;  // progress and messages
  std::function<void(std::string_view)> err;  // usage and option complaints
  // The terminal for the transient progress line (see ProgressLine); empty
  // when standard error is not a terminal, and then nothing is shown.
  std::function<void(std::string_view)> progress;
  // The terminal's width in columns for the progress line, 0 when unknown.
  std::function<size_t()> progress_columns;
  EnvReader env = ReadProcessEnv;
  // Called once, when the page is to be downloaded.
  NetworkMaker network = HttpNetwork();
  SizeLimits sizes;  // the program keeps the defaults; test builds shorten
};

// Standard output and standard error, each print written at once and whole
// (PrintTo). From the call on, a print to a reader that has gone (a pipe
// into "head" that has read its lines) is dropped instead of ending the
// process, so the run still saves its page. The progress line goes to
// standard error when it is a terminal.
RunIo ConsoleIo();

// Runs the program on `argv` (the program's name first) and returns the
// exit status: 0 after a complete run, 1 after a failure of the run or the
// usage text, 2 when the command line is refused or help is asked for.
int Run(const std::vector<std::string>& argv, const RunIo& io);

}  // namespace pagepack

#endif  // PAGEPACK_DRIVER_RUN_H_
