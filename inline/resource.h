// Resources: resolving the references a page holds into the addresses that
// are fetched, the step a pass plans for each, taking their bodies, and the
// marker put in place of one that cannot be had. Every pass works through
// these.
//
// A reference is the text between the quotes of a src or href attribute, as
// written. The base is the address the page was finally served from, without
// user information, so resources never carry the page's credentials.
#ifndef PAGEPACK_INLINE_RESOURCE_H_
#define PAGEPACK_INLINE_RESOURCE_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "inline/downloader.h"
#include "platform/url.h"

namespace pagepack {

// The size the saved page will have, kept up by the passes as they go.
struct SavedPageSize {
  uint64_t projected = 0;       // the pass's input with its replacements so far
  uint64_t limit = UINT64_MAX;  // the run's limit (see SizeLimits)
};

// How far the pass under way has got, for a progress display.
struct PassProgress {
  size_t done = 0;   // matches whose replacement is built
  size_t total = 0;  // matches the pass found
};

// What every pass is bound to for the run.
struct PassContext {
  Address base;  // the page's final address, without user information
  // Prints one console line, given with its line feed.
  std::function<void(std::string_view line)> print;
  PassProgress* progress = nullptr;      // not owned; kept up by the passes
  SavedPageSize* saved = nullptr;        // not owned; kept up by the passes
  uint64_t resource_limit = UINT64_MAX;  // one body, at most
  // The page's address as typed, when it has user information: requests to
  // its origin carry it too (WithUserInfoOf), no other does.
  std::optional<Address> credentials = std::nullopt;
};

// What a pass does with one match, planned once from the match alone
// before anything is fetched, by the same code for every purpose.
struct Step {
  enum class Kind {
    kKeep,   // the match stays as it is (a data: reference)
    kSkip,   // "Skipping 'shown': reason" and the marker, nothing fetched
    kFetch,  // the body of `address` is fetched and inlined
  };
  Kind kind = Kind::kKeep;
  Address address;  // kFetch: what is requested, until it is queued
  Ticket ticket;    // kFetch, once queued: the download of `address`
  // kSkip, kFetch: the address as its lines and marker show it, resolved,
  // its own password hidden and without the page's credentials.
  std::string shown;
  std::string reason;  // kSkip
};

// Returns `reference` resolved against `base` (RFC 3986, section 5), after
// percent-encoding what an address cannot carry. Fails with the parser's
// text when the reference cannot be made into an address even then.
// Example: base http://h/docs/index.html, reference ../a.png -> http://h/a.png
std::expected<Address, std::string> MakeAbsolutePath(
    const Address& base, std::string_view reference);

// The step for `reference`: kept when it is a data: address, skipped when
// it cannot be resolved (shown percent-encoded, with the parser's reason),
// else fetched from its absolute address, with the page's credentials when
// it is of the page's origin and names none of its own.
Step PlanReference(const PassContext& context, std::string_view reference);

// Appends "<em>[MISSING: address]</em>".
void AppendMissingResourceMarker(std::string& out, std::string_view address);

// Prints "Skipping 'address': reason" and appends the marker for `address`.
void SkipResource(const PassContext& context, std::string_view address,
                  std::string_view reason, std::string& out);

// Called by a pass once it has appended to `out`, from `before` on, the
// replacement for a match of `match_bytes` that inlines `address`. When the
// saved page would then grow past its limit, takes the replacement back,
// prints "Skipping '%s': ..." and appends the marker instead; returns
// whether the replacement stays.
bool KeepWithinSavedPage(const PassContext& context, std::string_view address,
                         size_t match_bytes, size_t before, std::string& out);

// True for a data: reference, which is inline already and stays as written.
bool IsInlineData(std::string_view reference);

// Takes the body of `step`, planned kFetch and queued, from `downloader`. When
// it could not be had, or its server answered with a status outside
// 200-299 ("the server answered with status 503"), prints "Skipping '%s':
// %s" with the reason, appends the marker for `step.shown` to `out` and
// returns nothing.
std::optional<std::string> FetchResource(const PassContext& context,
                                         Downloader& downloader,
                                         const Step& step, std::string& out);

// The reason a response of `status` is not taken, if it is not: "the
// server answered with status 404" for any outside 200-299.
std::optional<std::string> StatusRefusal(long status);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_RESOURCE_H_
