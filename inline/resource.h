// Resources: resolving the references a page holds into the addresses that
// are fetched, fetching them, and the marker put in place of one that cannot
// be had. Every pass callback works through these.
//
// A reference is the text between the quotes of a src or href attribute, as
// written. The base is the address the page was finally served from, without
// user information, so resources never carry the page's credentials.
#ifndef PAGEPACK_INLINE_RESOURCE_H_
#define PAGEPACK_INLINE_RESOURCE_H_

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagepack {

// The passes reach the network only through this.
class Fetcher {
 public:
  // The addresses the coming calls of Get will ask for, in that order, one
  // per call; nothing once there are no more.
  using Upcoming = std::function<std::optional<std::string>()>;

  virtual ~Fetcher() = default;

  // Tells the fetcher what Get will be asked for next, so that it may start
  // those downloads ahead. It draws on `upcoming` when it wants more, only
  // until the next call of Expect (an empty function ends the drawing).
  // The default fetches nothing ahead.
  virtual void Expect(Upcoming upcoming) { (void)upcoming; }

  // Tells the fetcher what a later pass will likely ask for, in that pass's
  // order, so that it may start those downloads while nothing expected
  // sooner waits to start. A download started so is taken by the first
  // expected Get of its address, whichever Expect announces it. The default
  // fetches nothing ahead.
  virtual void ExpectLater(std::vector<std::string> addresses) {
    (void)addresses;
  }

  // The whole body of `address`, or the client's error text. A body that
  // fails part-way is an error, never a shorter body.
  virtual std::expected<std::string, std::string> Get(
      const std::string& address) = 0;
};

// Sizes no real page comes near, yet far below what a machine holds: past
// them a download stops, or a resource is left out, so that memory stays
// bounded whatever a server sends. Only test builds change them.
struct SizeLimits {
  uint64_t page = uint64_t{1} << 30;        // the page's body
  uint64_t resource = uint64_t{256} << 20;  // one resource's body
  uint64_t saved_page = uint64_t{2} << 30;  // the page once inlined
};

// The size the saved page will have, kept up by the passes as they go.
struct SavedPageSize {
  uint64_t projected = 0;  // the pass's input with its replacements so far
  uint64_t limit = SizeLimits().saved_page;
};

// How far the pass under way has got, for a progress display.
struct PassProgress {
  size_t done = 0;   // matches whose replacement is built
  size_t total = 0;  // matches the pass found
};

// What every pass callback is bound to for the run.
struct PassContext {
  std::string base;  // the page's final address, without user information
  Fetcher* fetcher;  // not owned; outlives the passes
  // Prints one console line, given with its line feed.
  std::function<void(std::string_view line)> print;
  PassProgress* progress = nullptr;  // not owned; kept up by the passes
  SavedPageSize* saved = nullptr;    // not owned; kept up by the passes
};

// Returns `reference` resolved against `base` (RFC 3986, section 5), after
// percent-encoding what an address cannot carry. Fails with the parser's
// text when the reference cannot be made into an address even then.
// Example: base http://h/docs/index.html, reference ../a.png -> http://h/a.png
std::expected<std::string, std::string> MakeAbsolutePath(
    std::string_view base, std::string_view reference);

// Appends "<em>[MISSING: address]</em>".
void AppendMissingResourceMarker(std::string& out, std::string_view address);

// Prints "Skipping 'address': reason" and appends the marker for `address`.
void SkipResource(const PassContext& context, std::string_view address,
                  std::string_view reason, std::string& out);

// Called by a pass callback once it has appended to `out`, from `before`
// on, the replacement for a match of `match_bytes` that inlines `address`.
// When the saved page would then grow past its limit, takes the
// replacement back, prints "Skipping '%s': ..." and appends the marker
// instead; returns whether the replacement stays.
bool KeepWithinSavedPage(const PassContext& context, std::string_view address,
                         size_t match_bytes, size_t before, std::string& out);

// True for a data: reference, which is inline already and stays as written.
bool IsInlineData(std::string_view reference);

// Resolves `reference` for a pass callback. When it cannot be resolved,
// prints "Skipping '%s': %s", appends the marker and returns nothing.
std::optional<std::string> ResolveOrSkip(const PassContext& context,
                                         std::string_view reference,
                                         std::string& out);

// Fetches `address` through the context's fetcher. On failure prints
// "Skipping '%s': %s" with the client's text, appends the marker for
// `address` to `out` and returns nothing.
std::optional<std::string> FetchResource(const PassContext& context,
                                         const std::string& address,
                                         std::string& out);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_RESOURCE_H_
