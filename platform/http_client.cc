#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <string_view>

#include "platform/ascii.h"

namespace pagepack {
namespace {

constexpr int kMaxRedirects = 10;
constexpr char kUserAgent[] = "pagepack/" PAGEPACK_VERSION;
constexpr char kProtocols[] = "http,https";

// Connections: as many to one host as a browser opens over HTTP/1.1, and
// room in the cache for every connection that may be open at once.
constexpr long kMaxHostConnections = 6;
constexpr long kMaxTotalConnections = 48;
// Transfers multiplexed on one connection, as a browser runs them.
constexpr size_t kMaxStreams = 100;

// A transfer slower than this on average, over the stall limit, fails.
constexpr long kLeastBytesPerSecond = 100;

// A body's announced length is reserved up front up to this much; past it
// the body grows as it comes, so a length that lies costs nothing.
constexpr curl_off_t kMostReserved = curl_off_t{16} << 20;

// A request line is read whole by libcurl, which refuses one of a megabyte
// with a bare "Out of memory"; an address this long is refused first.
constexpr size_t kMaxAddressBytes = size_t{512} << 10;

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The codes libcurl would follow; every other response is the final one.
bool IsRedirect(long code) {
  return code == 300 || code == 301 || code == 302 || code == 303 ||
         code == 307 || code == 308;
}

}  // namespace

std::string SizeLimitText(uint64_t bytes) {
  struct Unit {
    int shift;
    const char* name;
  };
  for (const Unit unit :
       {Unit{30, " GiB"}, Unit{20, " MiB"}, Unit{10, " KiB"}}) {
    if (bytes >= (uint64_t{1} << unit.shift) &&
        bytes % (uint64_t{1} << unit.shift) == 0) {
      return std::to_string(bytes >> unit.shift) + unit.name;
    }
  }
  return std::to_string(bytes) + " bytes";
}

// What the client and every transfer's callbacks share: the counts the
// callbacks keep up, and what decides whether one pauses.
struct Shared {
  size_t bytes_held = 0;        // body bytes of running transfers
  uint64_t bytes_received = 0;  // body bytes of every transfer so far
  size_t held_limit = 0;        // HttpLimits::held_bytes
  HttpClient::TransferId favoured = 0;
  size_t paused = 0;  // running transfers paused for want of room
};

// One transfer while it runs, through its redirects: its handles and what
// its callbacks see.
struct Transfer {
  HttpClient::TransferId id = 0;
  uint64_t max_bytes = 0;
  CurlEasy easy;
  CurlUrl url;  // must outlive the easy handle's use of it
  std::string body;
  int redirects = 0;
  // The headers of the final response are in: header lines from now on are
  // its trailers.
  bool response_began = false;
  std::string location;     // the current response's Location, if any
  std::string redirect_to;  // the next hop, once a redirect's headers end
  // Why a callback stopped the transfer, when one did.
  std::string stopped;
  // Held for want of room (HttpLimits::held_bytes).
  bool paused = false;
  Shared* shared = nullptr;  // the client's, not owned
  char error[CURL_ERROR_SIZE] = {};
};

struct HttpClient::Handles {
  CurlMulti multi;
  HttpLimits limits;
  TransferId next_id = 1;
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  std::vector<Ended> ended;  // ended, not yet handed out
  Shared shared;
  bool multiplexed = false;  // a transfer of the run has used HTTP/2

  // Lets a paused transfer go on; it pauses anew if its next bytes still
  // do not fit.
  void Resume(CURL* easy, Transfer& transfer) {
    transfer.paused = false;
    --shared.paused;
    curl_easy_pause(easy, CURLPAUSE_CONT);
  }

  // Lets the paused transfers go on once there is room again.
  void ResumeIfRoom() {
    if (shared.paused == 0 || shared.bytes_held >= shared.held_limit) return;
    for (auto& [easy, transfer] : running) {
      if (transfer->paused) Resume(easy, *transfer);
    }
  }

  ~Handles() {
    // Every easy handle leaves the multi handle before either is cleaned.
    for (auto& [easy, transfer] : running) {
      curl_multi_remove_handle(multi.get(), easy);
    }
  }
};

namespace {

// The transfer's body, and its pause, no longer count.
void Forget(Transfer& transfer) {
  Shared& shared = *transfer.shared;
  shared.bytes_held -= transfer.body.size();
  transfer.body.clear();
  if (transfer.paused) {
    transfer.paused = false;
    --shared.paused;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  Shared& shared = *transfer->shared;
  if (transfer->id != shared.favoured &&
      shared.bytes_held + n > shared.held_limit) {
    // libcurl hands the same bytes again once the transfer goes on.
    transfer->paused = true;
    ++shared.paused;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (transfer->body.size() + n > transfer->max_bytes) {
    transfer->stopped = "Response body larger than the limit of " +
                        SizeLimitText(transfer->max_bytes);
    return 0;  // stops the transfer at once
  }
  try {
    std::string& body = transfer->body;
    // Grown as a string grows, but never to more room than the limit.
    if (body.size() + n > body.capacity()) {
      body.reserve(std::min<uint64_t>(
          std::max(2 * body.capacity(), body.size() + n), transfer->max_bytes));
    }
    body.append(data, n);
  } catch (const std::bad_alloc&) {
    transfer->stopped = "Out of memory after " +
                        std::to_string(transfer->body.size()) +
                        " bytes of the response body";
    return 0;
  }
  shared.bytes_held += n;
  shared.bytes_received += n;
  return n;
}

// The address a Location header's value leads to from where `easy` is, as
// libcurl resolves one when it follows a redirect itself, or why it cannot
// be made into an address. A scheme this libcurl was built without still
// makes an address, so that the hop to it is refused as any other scheme
// is, and the redirect is not taken for the final response.
std::expected<std::string, std::string> NextHop(CURL* easy,
                                                const std::string& location) {
  char* here = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &here);
  CurlUrl url(curl_url());
  if (here == nullptr || !url) return std::unexpected("Out of memory");
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, here, 0);
  if (code == CURLUE_OK) {
    code = curl_url_set(
        url.get(), CURLUPART_URL, location.c_str(),
        CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
  }
  char* next = nullptr;
  if (code == CURLUE_OK) {
    code = curl_url_get(url.get(), CURLUPART_URL, &next, 0);
  }
  if (code != CURLUE_OK) {
    return std::unexpected(std::string("Redirected to an address that does not "
                                       "parse: ") +
                           curl_url_strerror(code));
  }
  std::string hop = next;
  curl_free(next);
  return hop;
}

// At the end of a response's headers: the final response begins, or the
// transfer stops to follow a redirect without reading its body. Returns
// false to stop the transfer.
bool OnHeadersEnd(Transfer& transfer) {
  CURL* easy = transfer.easy.get();
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return true;  // an interim response; the real one follows
  if (IsRedirect(code) && !transfer.location.empty()) {
    auto next = NextHop(easy, transfer.location);
    if (!next) {
      transfer.stopped = std::move(next.error());
      return false;
    }
    transfer.redirect_to = std::move(*next);
    return false;
  }
  transfer.response_began = true;
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > 0 && static_cast<uint64_t>(length) > transfer.max_bytes) {
    transfer.stopped = "Response announced " + std::to_string(length) +
                       " bytes, larger than the limit of " +
                       SizeLimitText(transfer.max_bytes);
    return false;
  }
  // Most bodies arrive whole; one allocation instead of a dozen.
  if (length > 0) {
    try {
      transfer.body.reserve(
          static_cast<size_t>(std::min(length, kMostReserved)));
    } catch (const std::bad_alloc&) {
    }
  }
  return true;
}

size_t OnHeaderLine(Transfer* transfer, char* data, size_t n) {
  std::string_view line(data, n);
  // Once the final response has begun, header lines are its trailers: they
  // never start a response or touch the body.
  if (transfer->response_began) return n;
  if (StartsWithIgnoringCase(line, "http/")) {
    transfer->location.clear();
  } else if (StartsWithIgnoringCase(line, "location:")) {
    std::string_view value = line.substr(9);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    transfer->location =
        first == std::string_view::npos
            ? std::string()
            : std::string(value.substr(first, last - first + 1));
  } else if (line == "\r\n" || line == "\n") {
    if (!OnHeadersEnd(*transfer)) return 0;
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Nothing may be thrown into libcurl's C frames.
  try {
    return OnHeaderLine(transfer, data, size * count);
  } catch (const std::bad_alloc&) {
    transfer->stopped = "Out of memory while reading the response headers";
    return 0;
  }
}

// Makes the easy handle for the next hop of `transfer` to `address`.
// Returns the reason when it cannot be made.
std::optional<std::string> Prepare(Transfer& transfer,
                                   const std::string& address,
                                   const HttpLimits& limits) {
  if (address.size() > kMaxAddressBytes) {
    return "The address is longer than the limit of " +
           SizeLimitText(kMaxAddressBytes);
  }
  transfer.url.reset(curl_url());
  transfer.easy.reset(curl_easy_init());
  if (!transfer.url || !transfer.easy) return "Out of memory";
  // Parse with libcurl's own parser first, without scheme guessing: an
  // address without a scheme is refused rather than taken as http.
  if (CURLUcode code =
          curl_url_set(transfer.url.get(), CURLUPART_URL, address.c_str(), 0);
      code != CURLUE_OK) {
    return curl_url_strerror(code);
  }
  CURL* easy = transfer.easy.get();
  transfer.error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  // Redirects are followed here, hop by hop, so that a redirect's body is
  // never read.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                   limits.connect_timeout_seconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLeastBytesPerSecond);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_CURLU, transfer.url.get());
  // Over HTTPS, a second transfer to a host waits to share the first one's
  // connection (HTTP/2) rather than opening one of its own. Over plain
  // HTTP/1.1 there is nothing to share, and no reason to wait.
  if (StartsWithIgnoringCase(address, "https:")) {
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  }
  return std::nullopt;
}

HttpError ErrorOf(const Transfer& transfer, CURLcode code) {
  HttpError error;
  error.response_began = transfer.response_began;
  if (!transfer.stopped.empty()) {
    error.message = transfer.stopped;
  } else if (code == CURLE_OUT_OF_MEMORY && transfer.error[0] == '\0') {
    // What libcurl reports, with no text of its own, for a response header
    // line longer than it accepts.
    error.message =
        "A response header is larger than the HTTP library accepts (or "
        "memory ran out)";
  } else if (transfer.error[0] != '\0') {
    error.message = transfer.error;
  } else {
    error.message = curl_easy_strerror(code);
  }
  return error;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}

HttpClient::~HttpClient() = default;

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::Create(
    const HttpLimits& limits) {
  auto handles = std::make_unique<Handles>();
  handles->limits = limits;
  handles->shared.held_limit = limits.held_bytes;
  handles->multi.reset(curl_multi_init());
  if (!handles->multi) {
    return std::unexpected(std::string("could not create an HTTP handle"));
  }
  CURLM* multi = handles->multi.get();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                    kMaxTotalConnections);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxTotalConnections);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(handles)));
}

HttpClient::TransferId HttpClient::Start(const std::string& address,
                                         uint64_t max_bytes) {
  Handles& h = *handles_;
  const TransferId id = h.next_id++;
  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->max_bytes = max_bytes;
  transfer->shared = &h.shared;
  std::optional<std::string> refused = Prepare(*transfer, address, h.limits);
  if (!refused) {
    if (CURLMcode code =
            curl_multi_add_handle(h.multi.get(), transfer->easy.get());
        code != CURLM_OK) {
      refused = curl_multi_strerror(code);
    }
  }
  if (refused) {
    h.ended.push_back({id, std::unexpected(HttpError{std::move(*refused)})});
    return id;
  }
  CURL* easy = transfer->easy.get();
  h.running.emplace(easy, std::move(transfer));
  return id;
}

std::vector<HttpClient::Ended> HttpClient::Wait(
    std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  Handles& h = *handles_;
  CURLM* multi = h.multi.get();
  const Clock::time_point deadline = Clock::now() + timeout;
  auto finish = [&](std::map<CURL*, std::unique_ptr<Transfer>>::iterator it,
                    std::expected<HttpResponse, HttpError> result) {
    Forget(*it->second);
    h.ended.push_back({it->second->id, std::move(result)});
    curl_multi_remove_handle(multi, it->first);
    h.running.erase(it);
  };
  // The transfer takes its next hop on a new handle; the old connection,
  // with the redirect's unread body on it, is closed.
  auto follow = [&](std::map<CURL*, std::unique_ptr<Transfer>>::iterator it) {
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    curl_multi_remove_handle(multi, it->first);
    h.running.erase(it);
    const std::string next = std::move(transfer->redirect_to);
    transfer->redirect_to.clear();
    transfer->location.clear();
    Forget(*transfer);
    std::optional<std::string> refused;
    if (++transfer->redirects > kMaxRedirects) {
      refused =
          "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
    } else {
      refused = Prepare(*transfer, next, h.limits);
    }
    if (!refused) {
      if (CURLMcode code = curl_multi_add_handle(multi, transfer->easy.get());
          code != CURLM_OK) {
        refused = curl_multi_strerror(code);
      }
    }
    if (refused) {
      h.ended.push_back(
          {transfer->id, std::unexpected(HttpError{std::move(*refused)})});
      return;
    }
    CURL* easy = transfer->easy.get();
    h.running.emplace(easy, std::move(transfer));
  };
  while (h.ended.empty() && !h.running.empty()) {
    h.ResumeIfRoom();
    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = h.running.find(message->easy_handle);
      Transfer& transfer = *it->second;
      if (!transfer.redirect_to.empty()) {
        follow(it);
        continue;
      }
      if (message->data.result != CURLE_OK) {
        finish(it, std::unexpected(ErrorOf(transfer, message->data.result)));
        continue;
      }
      HttpResponse response;
      char* effective = nullptr;
      curl_easy_getinfo(it->first, CURLINFO_EFFECTIVE_URL, &effective);
      if (effective != nullptr) response.final_address = effective;
      curl_easy_getinfo(it->first, CURLINFO_RESPONSE_CODE, &response.status);
      long version = 0;
      curl_easy_getinfo(it->first, CURLINFO_HTTP_VERSION, &version);
      if (version >= CURL_HTTP_VERSION_2_0) h.multiplexed = true;
      transfer.shared->bytes_held -= transfer.body.size();
      response.body = std::move(transfer.body);
      transfer.body = std::string();
      finish(it, std::move(response));
    }
    const Clock::time_point now = Clock::now();
    if (!h.ended.empty() || now >= deadline) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(deadline - now, Clock::duration(std::chrono::seconds(1))));
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()) + 1,
                    nullptr);
  }
  std::vector<Ended> ended;
  ended.swap(h.ended);
  return ended;
}

std::expected<HttpResponse, HttpError> HttpClient::Get(
    const std::string& address, uint64_t max_bytes) {
  const TransferId id = Start(address, max_bytes);
  Favour(id);
  std::vector<Ended> others;
  for (;;) {
    for (Ended& ended : Wait(std::chrono::seconds(1))) {
      if (ended.id != id) {
        others.push_back(std::move(ended));
        continue;
      }
      // Transfers of others that ended meanwhile wait for the next Wait.
      for (Ended& other : others) handles_->ended.push_back(std::move(other));
      return std::move(ended.result);
    }
  }
}

void HttpClient::Favour(TransferId id) {
  Handles& h = *handles_;
  h.shared.favoured = id;
  for (auto& [easy, transfer] : h.running) {
    if (transfer->id == id && transfer->paused) h.Resume(easy, *transfer);
  }
}

size_t HttpClient::Parallel() const {
  return handles_->multiplexed ? kMaxStreams : 2 * kMaxHostConnections;
}

size_t HttpClient::BytesHeld() const { return handles_->shared.bytes_held; }

uint64_t HttpClient::BytesReceived() const {
  return handles_->shared.bytes_received;
}

}  // namespace pagepack
