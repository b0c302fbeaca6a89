#include "driver/run.h"

#include <cstdio>
#include <functional>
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

void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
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
  PrepareStandardStreams();
  RunIo io;
  io.out = [](std::string_view text) { PrintTo(stdout, text); };
  io.err = [](std::string_view text) { PrintTo(stderr, text); };
  if (StandardErrorIsTerminal()) io.progress = io.err;
  return io;
}

namespace {

int RunSteps(const std::vector<std::string>& argv, const RunIo& io) {
  const std::string program = argv.empty() ? "pagepack" : argv[0];

  auto home = HomeFolder(io.env);
  if (!home) {
    io.out("Error trying to determine your home directory: " +
           EscapeControlBytes(home.error()) + "\n");
    return 1;
  }

  auto options =
      ParseOptions(program,
                   std::vector<std::string>(
                       argv.begin() + (argv.empty() ? 0 : 1), argv.end()),
                   *home);
  if (!options) {
    io.err(options.error().text);
    return options.error().status;
  }
  if (options->url.empty()) {
    io.err(UsageText(program, *home));
    return 1;
  }
  const std::string& url = options->url;
  const std::string shown_url = Quoted(RedactPassword(url));

  auto address = ParsePageAddress(url);
  if (!address) {
    io.out("Error parsing " + shown_url + ": " +
           EscapeControlBytes(address.error()) + "\n");
    return 1;
  }
  // libcurl reads more into an address than the parse does: from
  // "http:/u:p@h/" it would fetch from h, credentials and all, where the
  // parse finds no host. Both must read one address, so this is refused.
  if ((address->scheme == "http" || address->scheme == "https") &&
      !address->names_host) {
    io.out("Error trying to download " + shown_url +
           ": the address names no host\n");
    return 1;
  }

  auto client = HttpClient::Create(io.limits);
  if (!client) {
    io.out("Error trying to download " + shown_url + ": " +
           EscapeControlBytes(client.error()) + "\n");
    return 1;
  }
  auto response = (*client)->Get(address->encoded, io.sizes.page);
  if (!response) {
    const std::string reason = EscapeControlBytes(response.error().message);
    if (response.error().response_began) {
      io.out("Error trying to read the response data: " + reason + "\n");
    } else {
      io.out("Error trying to download " + shown_url + ": " + reason + "\n");
    }
    return 1;
  }

  const std::string file_name =
      ResultFileName(options->target, address->host, address->path);
  io.out("Downloading " + shown_url + " to " + Quoted(file_name) + "...\n");

  // Every console line from here on takes the progress line away first.
  ProgressLine progress_line(io.progress);
  const auto out = [&](std::string_view text) {
    progress_line.Erase();
    io.out(text);
  };
  PassProgress progress;
  std::string_view pass_name;
  uint64_t bytes_before_pass = 0;
  HttpClient& http = **client;
  HttpTransfers transfers(http, io.sizes.resource);
  AheadLimits ahead;
  ahead.held_bytes = io.limits.held_bytes;
  AheadFetcher fetcher(transfers, ahead, [&] {
    progress_line.Show(pass_name, progress.done, progress.total,
                       http.BytesReceived() - bytes_before_pass);
  });
  SavedPageSize saved{0, io.sizes.saved_page};
  const PassContext context{WithoutUserInfo(response->final_address), &fetcher,
                            out, &progress, &saved};
  std::string page = std::move(response->body);
  std::string scratch;
  size_t written = 0;
  for (size_t i = 0; i < std::size(kPasses); ++i) {
    const Pass& pass = kPasses[i];
    out(pass.progress);
    pass_name = std::string_view(pass.progress)
                    .substr(0, std::string_view(pass.progress).find('.'));
    bytes_before_pass = http.BytesReceived();
    auto pattern = Pattern::Compile(pass.pattern);
    if (!pattern) {
      out("Error compiling the pattern " + Quoted(pass.pattern) + ": " +
          EscapeControlBytes(pattern.error()) + "\n");
      return 1;
    }
    if (i + 1 < std::size(kPasses)) {
      ApplyPass(pass, *pattern, context, page, scratch);
      // What a copying pass read is not needed again.
      std::string().swap(scratch);
      continue;
    }
    // The last pass writes its result into the file as it makes it, so that
    // the disk is busy while the pass still downloads. The file takes the
    // place of one of the name only when it is whole.
    auto file = ResultFile::Open(file_name);
    if (!file) {
      ApplyPass(pass, *pattern, context, page, scratch);
      out(file.error());
      return 1;
    }
    // Pieces of the page, which outlives the file, are written from where
    // they lie; the pass's own pieces live only for the call.
    StreamPass(pass, *pattern, context, page, [&](std::string_view bytes) {
      if (Within(page, bytes)) {
        file->AppendLasting(bytes);
      } else {
        file->Append(bytes);
      }
    });
    auto closed = file->Close();
    if (!closed) {
      out(closed.error());
      return 1;
    }
    written = *closed;
  }

  out("Done. Wrote " + std::to_string(written) + " bytes.\n");
  return 0;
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
