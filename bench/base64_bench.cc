// Throughput of AppendBase64 on image-sized and large inputs, appending to
// an output whose capacity is already there, as the image pass's is.
#include <benchmark/benchmark.h>

#include <string>

#include "inline/base64.h"

namespace pagepack::bench {
namespace {

void BM_AppendBase64(benchmark::State& state) {
  std::string bytes(static_cast<size_t>(state.range(0)), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 4);
  for (auto _ : state) {
    out.clear();
    AppendBase64(out, bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          state.range(0));
}
BENCHMARK(BM_AppendBase64)->Arg(100)->Arg(16 << 10)->Arg(4 << 20);

}  // namespace
}  // namespace pagepack::bench
