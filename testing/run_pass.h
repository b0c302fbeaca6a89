// A pass of the program's table run over a page as a run applies it,
// planned, downloaded and rendered, its bodies from a fake web: for the
// tests of the passes.
#ifndef PAGEPACK_TESTING_RUN_PASS_H_
#define PAGEPACK_TESTING_RUN_PASS_H_

#include <string>
#include <string_view>

#include "inline/downloader.h"
#include "inline/passes.h"
#include "inline/replace.h"
#include "inline/resource.h"
#include "testing/fake_network.h"

namespace pagepack {

// A pass context on the base `base` whose console lines are collected in
// `lines`.
inline PassContext TestContext(std::string_view base, std::string* lines) {
  return PassContext{TestAddress(base),
                     [lines](std::string_view line) { lines->append(line); }};
}

// `page` after kPasses[`pass`], its console lines appended to `lines`.
inline std::string RunPass(size_t pass, std::string page, std::string_view base,
                           FakeWeb& web, std::string* lines) {
  FakeNetwork network(web);
  Downloader downloader(network);
  const PassContext context = TestContext(base, lines);
  const Pattern pattern = *Pattern::Compile(kPasses[pass].pattern);
  const PassPlan plan = PlanPass(pass, pattern, context, downloader, page);
  std::string streamed;
  ApplyPass(pass, plan, context, downloader, page,
            [&streamed](std::string_view chunk) { streamed.append(chunk); });
  return kPasses[pass].output == Output::kStream ? streamed : page;
}

}  // namespace pagepack

#endif  // PAGEPACK_TESTING_RUN_PASS_H_
