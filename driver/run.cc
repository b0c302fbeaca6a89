#include "driver/run.h"

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/progress_line.h"
#include "driver/result_file.h"
#include "inline/downloader.h"
#include "inline/passes.h"
#include "inline/replace.h"
#include "inline/resource.h"
#include "platform/console.h"
#include "platform/http_client.h"
#include "platform/memory.h"
#include "platform/scheme.h"
#include "platform/url.h"

namespace pagepack {
namespace {

// `text` in single quotes, its control bytes escaped.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(EscapeControlBytes(text)).append("'");
  return quoted;
}

}  // namespace

NetworkMaker HttpNetwork(const HttpLimits& limits) {
  return [limits]() -> std::expected<std::unique_ptr<Network>, std::string> {
    auto client = HttpClient::Create(limits);
    if (!client) return std::unexpected(std::move(client.error()));
    return std::unique_ptr<Network>(std::move(*client));
  };
}

RunIo ConsoleIo() {
  IgnoreBrokenPipes();
  ReturnLargeBuffersWhenFreed();
  RunIo io;
  io.out = [](std::string_view text) {
    PrintTo(StandardStream::kOutput, text);
  };
  io.err = [](std::string_view text) { PrintTo(StandardStream::kError, text); };
  if (StandardErrorIsTerminal()) {
    EraseTransientLineOnEndingSignals();
    io.progress = io.err;
    io.progress_columns = StandardErrorColumns;
  }
  return io;
}

namespace {

// What the command line asks for: the page's address and the result file.
struct Command {
  PageAddress page;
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
  auto page = ParsePageAddress(options->url);
  if (!page) {
    // A host and port typed without a scheme is told what to type instead.
    const std::string reason = IsHostAndPortWithoutScheme(options->url)
                                   ? SchemeRefusal(options->url)
                                   : page.error();
    io.out("Error parsing " + shown_url + ": " + EscapeControlBytes(reason) +
           "\n");
    return std::unexpected(1);
  }
  std::string file_name =
      ResultFileName(options->target, page->host, page->path);
  return Command{std::move(*page), shown_url, std::move(file_name)};
}

// The result file, or the message that tells why it could not be made.
using OpenedFile = std::expected<std::unique_ptr<FileReplacer>, std::string>;

// The run after the command line: the page's download and the passes over
// it, with the console they print to and the downloads they share.
class PassRunner {
 public:
  PassRunner(Network& network, const RunIo& io)
      : io_(io),
        progress_line_(io.progress, ProgressLine::Clock::now,
                       io.progress_columns),
        downloader_(network, DownloadLimits{.budget = io.sizes.held},
                    [this] { ShowProgress(); }) {}
  // The downloader and the context point into this object.
  PassRunner(const PassRunner&) = delete;
  PassRunner& operator=(const PassRunner&) = delete;

  // Every console line from here on takes the progress line away first.
  void Print(std::string_view text) {
    progress_line_.Erase();
    io_.out(text);
  }

  // The context every pass is bound to, for the page served from `from`;
  // made once, as the page's final response begins or once it is whole.
  void BindPasses(const Command& command, const Address& from) {
    Address base = WithoutUserInfo(from);
    downloader_.SetReferrer(base);
    context_ = PassContext{std::move(base),
                           [this](std::string_view text) { Print(text); },
                           &progress_, &saved_, io_.sizes.resource};
    if (command.page.address.has_user_info()) {
      context_.credentials = command.page.address;
    }
    saved_.limit = io_.sizes.saved_page;
  }

  // Downloads the page, or prints why not and returns the exit status.
  // With `prefetch`, the passes' downloads start from what has arrived of
  // it, while the rest arrives.
  std::expected<std::string, int> DownloadPage(const Command& command,
                                               bool prefetch) {
    if (prefetch) StartPrefetch();
    const Ticket ticket =
        downloader_.Queue(0, command.page.address, io_.sizes.page);
    bool bound = false;
    auto response =
        downloader_.Take(ticket, [&](const Network::Arrived& arrived) {
          // Only the body of a page that will be saved is read ahead.
          if (!prefetch_ || arrived.from == nullptr ||
              StatusRefusal(arrived.status)) {
            return;
          }
          if (!bound) BindPasses(command, *arrived.from);
          bound = true;
          prefetch_->Arrived(context_, arrived.body);
        });
    if (!response) {
      const std::string reason = EscapeControlBytes(response.error().message);
      if (response.error().response_began) {
        Print("Error trying to read the response data: " + reason + "\n");
      } else {
        Print("Error trying to download " + command.shown_url + ": " + reason +
              "\n");
      }
      return std::unexpected(1);
    }
    // An error page is not the page; an earlier result of its name stays.
    if (auto refused = StatusRefusal(response->status)) {
      Print("Error trying to download " + command.shown_url + ": " + *refused +
            "\n");
      return std::unexpected(1);
    }
    if (!bound) BindPasses(command, response->final_address);
    return std::move(response->body);
  }

  // Tells the prefetch that the page, `page`, is whole (its memory is the
  // one the passes work on).
  void PageComplete(std::string_view page) {
    if (prefetch_) prefetch_->Complete(context_, page);
  }

  // Prints the pass's line and applies it to `page`; a streaming pass writes
  // its output to `file`, or, when it could not be made, prints why. False
  // when the run failed, its message printed.
  bool Apply(size_t pass, std::string& page, OpenedFile& file) {
    const Pass& row = kPasses[pass];
    Print(row.progress);
    const std::string_view progress = row.progress;
    pass_name_ = progress.substr(0, progress.find('.'));
    bytes_before_pass_ = downloader_.BytesReceived();
    if (!patterns_[pass]) {
      auto pattern = Pattern::Compile(row.pattern);
      if (!pattern) {
        Print("Error compiling the pattern " + Quoted(row.pattern) + ": " +
              EscapeControlBytes(pattern.error()) + "\n");
        return false;
      }
      patterns_[pass].emplace(std::move(*pattern));
    }
    Sink sink;
    if (row.output == Output::kStream) {
      if (!file) {
        Print(file.error());
        return false;
      }
      sink = [&](std::string_view bytes) { (*file)->Write(bytes); };
    }
    const PassPlan plan =
        prefetch_
            ? prefetch_->Take(pass, *patterns_[pass], context_, page)
            : PlanPass(pass, *patterns_[pass], context_, downloader_, page);
    const std::vector<Replacement> replaced =
        ApplyPass(pass, plan, context_, downloader_, page, sink);
    if (prefetch_) prefetch_->Follow(pass, replaced, page);
    return true;
  }

 private:
  // Lets every pass's downloads start ahead of its turn, from what it will
  // find in the page as it arrives.
  void StartPrefetch() {
    std::vector<const Pattern*> patterns;
    for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
      auto pattern = Pattern::Compile(kPasses[pass].pattern);
      patterns.push_back(pattern ? &patterns_[pass].emplace(std::move(*pattern))
                                 : nullptr);
    }
    prefetch_.emplace(std::move(patterns), downloader_, Prefetch::kLimit);
  }

  void ShowProgress() {
    if (pass_name_.empty()) return;
    progress_line_.Show(pass_name_, progress_.done, progress_.total,
                        downloader_.BytesReceived() - bytes_before_pass_);
  }

  const RunIo& io_;
  ProgressLine progress_line_;
  Downloader downloader_;
  PassProgress progress_;
  std::string_view pass_name_;  // of the pass under way, for the progress line
  uint64_t bytes_before_pass_ = 0;
  SavedPageSize saved_;
  PassContext context_;
  std::optional<Pattern> patterns_[std::size(kPasses)];
  std::optional<Prefetch> prefetch_;
};

// Replaces the file of its name by the result file, which the last pass
// has streamed. Prints "Done." or why not, and returns the exit status.
int FinishResultFile(PassRunner& runner, const std::string& name,
                     FileReplacer& file) {
  auto written = CloseResultFile(name, file);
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
  auto network = io.network();
  if (!network) {
    io.out("Error trying to download " + command->shown_url + ": " +
           EscapeControlBytes(network.error()) + "\n");
    return 1;
  }
  PassRunner runner(**network, io);
  // Made before the page is downloaded, so that no download starts ahead
  // for a file that cannot be made; why it cannot is told as the last pass
  // begins. It takes the place of one of its name only once it is whole.
  OpenedFile file = OpenResultFile(command->file_name);
  auto page = runner.DownloadPage(*command, file.has_value());
  if (!page) return page.error();
  runner.PageComplete(*page);
  io.out("Downloading " + command->shown_url + " to " +
         Quoted(command->file_name) + "...\n");
  for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
    if (!runner.Apply(pass, *page, file)) return 1;
  }
  return FinishResultFile(runner, command->file_name, **file);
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
