// A Fetcher for unit tests: serves bodies and errors from a map and records
// every address asked for, in order.
#ifndef PAGEPACK_INLINE_FAKE_FETCHER_H_
#define PAGEPACK_INLINE_FAKE_FETCHER_H_

#include <map>
#include <string>
#include <vector>

#include "inline/resource.h"

namespace pagepack {

class FakeFetcher : public Fetcher {
 public:
  std::expected<std::string, std::string> Get(
      const std::string& address) override {
    requests.push_back(address);
    if (auto it = bodies.find(address); it != bodies.end()) return it->second;
    if (auto it = errors.find(address); it != errors.end()) {
      return std::unexpected(it->second);
    }
    return std::unexpected(std::string("no such resource"));
  }

  std::map<std::string, std::string> bodies;
  std::map<std::string, std::string> errors;
  std::vector<std::string> requests;
};

// A pass context on `fetcher` whose console lines are collected in `lines`.
inline PassContext TestContext(const std::string& base, Fetcher* fetcher,
                               std::string* lines) {
  return PassContext{base, fetcher,
                     [lines](std::string_view line) { lines->append(line); }};
}

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_FAKE_FETCHER_H_
