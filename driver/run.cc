#include "driver/run.h"

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "driver/options.h"
#include "driver/progress_line.h"
#include "driver/result_file.h"
#include "inline/fetch_ahead.h"
#include "inline/passes.h"
#include "inline/replace.h"
#include "inline/resource.h"
#include "platform/console.h"
#include "platform/http_client.h"
#include "platform/url.h"

namespace pagepack {
namespace {

// `text` in single quotes, its control bytes escaped.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(EscapeControlBytes(text)).append("'");
  return quoted;
}

// Whether `part` lies inside `whole`'s memory.
bool Within(std::string_view whole, std::string_view part) {
  const std::less_equal<const char*> before;
  return before(whole.data(), part.data()) &&
         before(part.data() + part.size(), whole.data() + whole.size());
}

}  // namespace

RunIo ConsoleIo() {
  IgnoreBrokenPipes();
  RunIo io;
  io.out = [](std::string_view text) {
    PrintTo(StandardStream::kOutput, text);
  };
  io.err = [](std::string_view text) { PrintTo(StandardStream::kError, text); };
  if (StandardErrorIsTerminal()) io.progress = io.err;
  return io;
}

namespace {

// What the command line asks for: the page's address and the result file.
struct Command {
  PageAddress address;
  std::string shown_url;  // the URL as typed, quoted, its password hidden
  std::string file_name;
};

// Reads the command line into a Command, or prints why not and returns the
// exit status.
std::expected<Command, int> ReadCommandLine(
    const std::vector<std::string>& argv, const RunIo& io) {
  const std::string program = argv.empty() ? "pagepack" : argv[0];
  auto home = HomeFolder(io.env);
  if (!home) {
    io.out("Error trying to determine your home directory: " +
           EscapeControlBytes(home.error()) + "\n");
    return std::unexpected(1);
  }
  auto options =
      ParseOptions(program,
                   std::vector<std::string>(
                       argv.begin() + (argv.empty() ? 0 : 1), argv.end()),
                   *home);
  if (!options) {
    io.err(options.error().text);
    return std::unexpected(options.error().status);
  }
  if (options->url.empty()) {
    io.err(UsageText(program, *home));
    return std::unexpected(1);
  }
  const std::string shown_url = Quoted(RedactPassword(options->url));
  auto address = ParsePageAddress(options->url);
  if (!address) {
    io.out("Error parsing " + shown_url + ": " +
           EscapeControlBytes(address.error()) + "\n");
    return std::unexpected(1);
  }
  // libcurl reads more into an address than the parse does: from
  // "http:/u:p@h/" it would fetch from h, credentials and all, where the
  // parse finds no host. Both must read one address, so this is refused.
  if ((address->scheme == "http" || address->scheme == "https") &&
      !address->names_host) {
    io.out("Error trying to download " + shown_url +
           ": the address names no host\n");
    return std::unexpected(1);
  }
  std::string file_name =
      ResultFileName(options->target, address->host, address->path);
  return Command{std::move(*address), shown_url, std::move(file_name)};
}

// The page as downloaded, and the client that fetches its resources too.
struct DownloadedPage {
  std::unique_ptr<HttpClient> client;
  std::string base;  // the address it was finally served from, no user info
  std::string body;
};

// Downloads the page, or prints why not and returns the exit status.
std::expected<DownloadedPage, int> DownloadPage(const Command& command,
                                                const RunIo& io) {
  auto client = HttpClient::Create(io.limits);
  if (!client) {
    io.out("Error trying to download " + command.shown_url + ": " +
           EscapeControlBytes(client.error()) + "\n");
    return std::unexpected(1);
  }
  auto response = (*client)->Get(command.address.encoded, io.sizes.page);
  if (!response) {
    const std::string reason = EscapeControlBytes(response.error().message);
    if (response.error().response_began) {
      io.out("Error trying to read the response data: " + reason + "\n");
    } else {
      io.out("Error trying to download " + command.shown_url + ": " + reason +
             "\n");
    }
    return std::unexpected(1);
  }
  return DownloadedPage{std::move(*client),
                        WithoutUserInfo(response->final_address),
                        std::move(response->body)};
}

// The result file, or the message that tells why it could not be made.
using OpenedFile = std::expected<ResultFile, std::string>;

// The passes of one run over its page, in the order of kPasses, with the
// console they print to and the downloads they share.
class PassRunner {
 public:
  PassRunner(DownloadedPage& downloaded, const RunIo& io)
      : io_(io),
        http_(*downloaded.client),
        progress_line_(io.progress),
        transfers_(http_, io.sizes.resource),
        fetcher_(transfers_, AheadLimits{.held_bytes = io.limits.held_bytes},
                 [this] {
                   progress_line_.Show(
                       pass_name_, progress_.done, progress_.total,
                       http_.BytesReceived() - bytes_before_pass_);
                 }),
        saved_{0, io.sizes.saved_page},
        context_{downloaded.base, &fetcher_,
                 [this](std::string_view text) { Print(text); }, &progress_,
                 &saved_} {}
  // The fetcher and the context point into this object.
  PassRunner(const PassRunner&) = delete;
  PassRunner& operator=(const PassRunner&) = delete;

  // Every console line from here on takes the progress line away first.
  void Print(std::string_view text) {
    progress_line_.Erase();
    io_.out(text);
  }

  // Prints the pass's line and applies it to `page`; a streaming pass hands
  // its output to `file`, or, when it could not be made, prints why. False
  // when the run failed, its message printed.
  bool Apply(const Pass& pass, std::string& page, OpenedFile& file) {
    Print(pass.progress);
    const std::string_view progress = pass.progress;
    pass_name_ = progress.substr(0, progress.find('.'));
    bytes_before_pass_ = http_.BytesReceived();
    auto pattern = Pattern::Compile(pass.pattern);
    if (!pattern) {
      Print("Error compiling the pattern " + Quoted(pass.pattern) + ": " +
            EscapeControlBytes(pattern.error()) + "\n");
      return false;
    }
    if (pass.output != Output::kStream) {
      ApplyPass(pass, *pattern, context_, page);
      return true;
    }
    if (!file) {
      Print(file.error());
      return false;
    }
    // Pieces of the page, which outlives the file, are written from where
    // they lie; the pass's own pieces live only for the call.
    ApplyPass(pass, *pattern, context_, page, [&](std::string_view bytes) {
      if (Within(page, bytes)) {
        file->AppendLasting(bytes);
      } else {
        file->Append(bytes);
      }
    });
    return true;
  }

  // Lets the later passes' downloads start while the first pass runs, from
  // what they would find in `page` as it is now.
  void FetchLaterPassesAhead(std::string_view page) {
    fetcher_.ExpectLater(
        LaterAddresses(context_, page, AheadFetcher::kMostLater));
  }

 private:
  const RunIo& io_;
  HttpClient& http_;
  ProgressLine progress_line_;
  HttpTransfers transfers_;
  AheadFetcher fetcher_;
  PassProgress progress_;
  std::string_view pass_name_;  // of the pass under way, for the progress line
  uint64_t bytes_before_pass_ = 0;
  SavedPageSize saved_;
  const PassContext context_;
};

// Replaces the file of its name by the result file, which the last pass
// has streamed. Prints "Done." or why not, and returns the exit status.
int FinishResultFile(PassRunner& runner, ResultFile& file) {
  auto written = file.Close();
  if (!written) {
    runner.Print(written.error());
    return 1;
  }
  runner.Print("Done. Wrote " + std::to_string(*written) + " bytes.\n");
  return 0;
}

int RunSteps(const std::vector<std::string>& argv, const RunIo& io) {
  auto command = ReadCommandLine(argv, io);
  if (!command) return command.error();
  auto downloaded = DownloadPage(*command, io);
  if (!downloaded) return downloaded.error();
  io.out("Downloading " + command->shown_url + " to " +
         Quoted(command->file_name) + "...\n");

  PassRunner runner(*downloaded, io);
  std::string page = std::move(downloaded->body);
  // Made before the passes, so that no download starts early for a file
  // that cannot be made; why it cannot is told as the last pass begins. It
  // takes the place of one of its name only once it is whole.
  OpenedFile file = ResultFile::Open(command->file_name);
  if (file) runner.FetchLaterPassesAhead(page);
  for (const Pass& pass : kPasses) {
    if (!runner.Apply(pass, page, file)) return 1;
  }
  return FinishResultFile(runner, *file);
}

}  // namespace

int Run(const std::vector<std::string>& argv, const RunIo& io) {
  // Memory running out anywhere ends the run as any failure does; what was
  // made on the way (a temporary result file) is undone on the way out.
  try {
    return RunSteps(argv, io);
  } catch (const std::bad_alloc&) {
    io.out("Error trying to save the page: out of memory\n");
    return 1;
  }
}

}  // namespace pagepack
