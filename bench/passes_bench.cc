// Throughput of the three passes, run in order as a run does, on generated
// pages whose resources come from memory: what is measured is the matching,
// the callbacks and the building of each pass's output, not the network.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/pages.h"
#include "inline/downloader.h"
#include "inline/passes.h"
#include "inline/replace.h"
#include "inline/resource.h"
#include "platform/network.h"
#include "platform/url.h"

namespace pagepack::bench {
namespace {

constexpr size_t kMegabyte = size_t{1} << 20;

// Every address has the same 100-byte body, there at the first wait.
class MemoryNetwork : public Network {
 public:
  Id Start(const Address& address, uint64_t, const Address*) override {
    running_.push_back({next_id_, address});
    return next_id_++;
  }
  std::vector<Ended> Wait(std::chrono::milliseconds,
                          const FlowControl& flow_control) override {
    std::vector<Ended> ended;
    for (Running& running : running_) {
      flow_control(running.id, body_.size());
      ended.push_back({running.id, Response{body_, running.address, 200}});
    }
    running_.clear();
    return ended;
  }
  void Resume(Id, const FlowControl&) override {}
  void Cancel(Id id) override {
    std::erase_if(running_, [id](const Running& r) { return r.id == id; });
  }
  size_t Parallel() const override { return 100; }
  Arrived Received(Id) const override { return {}; }

 private:
  struct Running {
    Id id;
    Address address;
  };
  const std::string body_ = std::string(100, 'b');
  Id next_id_ = 1;
  std::vector<Running> running_;
};

// The compiled patterns of kPasses, compiled once per benchmark.
std::vector<Pattern> CompilePasses() {
  std::vector<Pattern> patterns;
  for (const Pass& pass : kPasses) {
    auto pattern = Pattern::Compile(pass.pattern);
    if (!pattern) {
      std::fprintf(stderr, "bad pattern %s: %s\n", pass.pattern,
                   pattern.error().c_str());
      std::abort();
    }
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// Runs the three passes over `page` for every iteration of `state`.
void RunPasses(benchmark::State& state, const std::string& page) {
  // A run is a process of its own, whose large buffers are each mapped
  // afresh and unmapped when freed. Left to itself, glibc would start
  // keeping freed buffers of up to 32 MB for reuse after the first
  // iteration, so that the smaller pages would be measured without the page
  // faults and unmapping a run pays, and the 100 MB page with them.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  const std::vector<Pattern> patterns = CompilePasses();
  std::vector<const Pattern*> pointers;
  for (const Pattern& pattern : patterns) pointers.push_back(&pattern);
  size_t skipped = 0;
  const PassContext context{*ParseAddress("http://bench.test/pages/index.html"),
                            [&skipped](std::string_view) { ++skipped; }};
  size_t result_size = 0;
  for (auto _ : state) {
    // A run's passes start from the downloaded body, held in memory.
    state.PauseTiming();
    std::string text = page;
    state.ResumeTiming();
    // As a run does: the later passes prefetched, the passes in order; a
    // streaming pass's pieces are counted, as a run hands them to the
    // kernel's workers to be written.
    MemoryNetwork network;
    Downloader downloader(network);
    Prefetch prefetch(pointers, downloader, Prefetch::kLimit);
    prefetch.Complete(context, text);
    size_t streamed = 0;
    for (size_t i = 0; i < std::size(kPasses); ++i) {
      const PassPlan plan = prefetch.Take(i, patterns[i], context, text);
      const std::vector<Replacement> replaced =
          ApplyPass(i, plan, context, downloader, text,
                    [&streamed](std::string_view chunk) {
                      streamed += chunk.size();
                      benchmark::DoNotOptimize(chunk.data());
                    });
      prefetch.Follow(i, replaced, text);
    }
    result_size = streamed;
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  state.counters["page_MB"] = static_cast<double>(page.size()) / kMegabyte;
  state.counters["result_MB"] = static_cast<double>(result_size) / kMegabyte;
  state.counters["skipped"] = static_cast<double>(skipped);
}

void BM_PassesTagPerLine(benchmark::State& state) {
  const std::string page =
      OrdinaryPage(state.range(0) * kMegabyte, Shape::kTagPerLine);
  RunPasses(state, page);
}
BENCHMARK(BM_PassesTagPerLine)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PassesOneLine(benchmark::State& state) {
  const std::string page =
      OrdinaryPage(state.range(0) * kMegabyte, Shape::kOneLine);
  RunPasses(state, page);
}
BENCHMARK(BM_PassesOneLine)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The adversarial pages at 10 and 20 MB: the second costing more than about
// twice the first would show a pass that is not linear.
void BM_AdversarialImagesWithoutQuotedSource(benchmark::State& state) {
  RunPasses(state, ImagesWithoutQuotedSource(state.range(0) * kMegabyte));
}
void BM_AdversarialLinksWithoutStylesheet(benchmark::State& state) {
  RunPasses(state, LinksWithoutStylesheet(state.range(0) * kMegabyte));
}
void BM_AdversarialScriptsWithoutSource(benchmark::State& state) {
  RunPasses(state, ScriptsWithoutSource(state.range(0) * kMegabyte));
}
void BM_AdversarialOneLongImage(benchmark::State& state) {
  RunPasses(state, OneLongImage(state.range(0) * kMegabyte));
}
BENCHMARK(BM_AdversarialImagesWithoutQuotedSource)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AdversarialLinksWithoutStylesheet)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AdversarialScriptsWithoutSource)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AdversarialOneLongImage)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pagepack::bench
