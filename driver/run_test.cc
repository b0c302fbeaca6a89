/*
 * Runs the whole program through Run with a fake network and a temporary folder, and checks, case
 * by case, the exact console text, the exit status, the result file and the requests made. RunOn
 * builds a RunIo whose out and err append to a RunOutcome and whose network is a FakeNetwork over
 * a FakeWeb of canned answers. It puts "pagepack" before the arguments, as Run expects argv to
 * begin with the program's name. Each case runs under the kStarted, kReversed and kRandom orders,
 * so the output must not depend on the order in which downloads are answered.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/result_file.h"
#include "testing/fake_network.h"
#include "testing/temp_folder.h"

namespace pagepack {
namespace {

// What a run printed and where it ended, with the network a fake one.
struct RunOutcome {
  // Stays -1 only if Run never returns to set it.
  int status = -1;
  std::string out;
  std::string err;
};

RunOutcome RunOn(FakeWeb& web, const std::vector<std::string>& arguments,
                 FakeNetwork::Order order = FakeNetwork::Order::kStarted) {
  RunOutcome outcome;
  RunIo io;
  io.out = [&outcome](std::string_view text) { outcome.out.append(text); };
  io.err = [&outcome](std::string_view text) { outcome.err.append(text); };
  io.env = [](const char* name) {
    // Any other variable reads as empty; HOME is set because ReadCommandLine needs a home folder
    // before it parses options.
    return std::string(name) == "HOME" ? "/home/you" : "";
  };
  io.network =
      [&web, order]() -> std::expected<std::unique_ptr<Network>, std::string> {
    // RunSteps calls this once, so each run gets its own fake network over the shared FakeWeb.
    return std::make_unique<FakeNetwork>(web, order, 3, 5);
  };
  std::vector<std::string> argv = {"pagepack"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  outcome.status = Run(argv, io);
  return outcome;
}

constexpr char kPage[] =
    "<img src=\"a.png\"> <img src=\"b.svg\"> <img src=\"gone.png\">\n"
    "<link rel=\"stylesheet\" href=\"s.css\"><link rel=\"stylesheet\" "
    "href=\"gone.css\">\n"
    "<script src=\"j.js\"></script><script src=\"gone.js\"></script>\n";

// The run's rules, from the page's download to the result file, each
// with the exact console it prints and the status it ends with.
TEST(Run, ConsoleStatusAndResultFile) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string name = ResultFileName(folder.path(), "h", "/d/p");
  const std::string missing_folder = folder.path() + "/missing";
  // The folder does not exist, so OpenResultFile fails here and RunSteps downloads without
  // prefetch.
  const std::string missing_name = ResultFileName(missing_folder, "h", "/d/p");
  // Up to the last pass's first line; what follows depends on the file.
  const std::string before_the_file =
      "Converting images.\n"
      "Skipping 'http://h/d/b.svg': unknown file type\n"
      "Skipping 'http://h/d/gone.png': Empty reply from server\n"
      "Converting CSS.\n"
      "Skipping 'http://h/d/gone.css': Couldn't connect to server\n"
      "Converting JavaScript.\n";
  // The JavaScript pass's skip line comes only when the file opened: with no file, Apply prints
  // the file's error and stops before planning that pass.
  const std::string passes =
      before_the_file + "Skipping 'http://h/d/gone.js': Operation timed out\n";
  const std::string saved =
      "<img  src=\"data:image/png;base64,UE5H\"  /> "
      "<em>[MISSING: http://h/d/b.svg]</em> "
      "<em>[MISSING: http://h/d/gone.png]</em>\n"
      "\n<style type='text/css'>S{}</style>\n"
      "<em>[MISSING: http://h/d/gone.css]</em>\n"
      "\n<script type='text/javascript'>J()</script>\n"
      "</script><em>[MISSING: http://h/d/gone.js]</em></script>\n";
  struct Case {
    const char* name;
    std::string url;
    std::string target;
    FakeAnswer page;
    int status;
    std::string out;
    std::string saved;  // the result file; empty: none is made
    size_t requests;    // the page's and those of every reference
  };
  // Seven requests: the page, then a.png, gone.png, s.css, gone.css, j.js and gone.js; b.svg is
  // skipped for its type without a request. With no file, gone.js and j.js are never fetched,
  // which gives 5.
  const Case cases[] = {
      {"a resource skipped in each pass",
       "http://h/d/p",
       folder.path(),
       {.body = kPage},
       0,
       "Downloading 'http://h/d/p' to '" + name + "'...\n" + passes +
           "Done. Wrote " + std::to_string(saved.size()) + " bytes.\n",
       saved,
       7},
      {"the page cannot be had",
       "http://u:secret@h/d/p",
       folder.path(),
       {.error = "Couldn't connect to server"},
       1,
       "Error trying to download 'http://u:xxxxx@h/d/p': Couldn't connect to "
       "server\n",
       "",
       1},
      {"the page's body breaks off",
       "http://h/d/p",
       folder.path(),
       {.body = "<p>half", .error = "transfer closed", .response_began = true},
       1,
       "Error trying to read the response data: transfer closed\n",
       "",
       1},
      {"the result file cannot be made",
       "http://h/d/p",
       missing_folder,
       {.body = kPage},
       1,
       "Downloading 'http://h/d/p' to '" + missing_name + "'...\n" +
           before_the_file + "Could not create the target file '" +
           missing_name + "': No such file or directory\n",
       "",
       5},
  };
  for (const Case& c : cases) {
    for (auto order :
         {FakeNetwork::Order::kStarted, FakeNetwork::Order::kReversed,
          FakeNetwork::Order::kRandom}) {
      FakeWeb web;
      web.answers = {
          {"http://h/d/p", c.page},
          {"http://h/d/a.png", {.body = "PNG"}},
          {"http://h/d/s.css", {.body = "S{}"}},
          {"http://h/d/j.js", {.body = "J()"}},
          {"http://h/d/gone.png", {.error = "Empty reply from server"}},
          {"http://h/d/gone.js", {.error = "Operation timed out"}},
      };
      const RunOutcome outcome =
          RunOn(web, {"-url", c.url, "-target", c.target}, order);
      EXPECT_EQ(outcome.status, c.status) << c.name;
      EXPECT_EQ(outcome.out, c.out) << c.name;
      EXPECT_EQ(outcome.err, "") << c.name;
      // Every case reads the name in the existing folder; the three failing cases expect no file
      // there.
      EXPECT_EQ(TempFolder::Read(name), c.saved) << c.name;
      // The page first, then every reference once; nothing for the last
      // pass when the file cannot be made.
      ASSERT_EQ(web.started.size(), c.requests) << c.name;
      // The request carries the URL as typed, password included, although the console shows it as
      // u:xxxxx.
      EXPECT_EQ(web.started.front(), c.url) << c.name;
      // Without this, the next order or case would find the earlier result under the same name,
      // and the failing cases' check for no file would fail.
      std::remove(name.c_str());
    }
  }
}

}  // namespace
}  // namespace pagepack
