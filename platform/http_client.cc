#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace pagepack {
namespace {

constexpr long kMaxRedirects = 10;
constexpr char kUserAgent[] = "pagepack/" PAGEPACK_VERSION;
constexpr char kProtocols[] = "http,https";

// Connections: as many to one host as a browser opens over HTTP/1.1, and
// room in the cache for every connection that may be open at once.
constexpr long kMaxHostConnections = 6;
constexpr long kMaxTotalConnections = 48;

// A body's announced length is reserved up front up to this much; past it
// the body grows as it comes, so a length that lies costs nothing.
constexpr curl_off_t kMostReserved = curl_off_t{16} << 20;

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

using Clock = std::chrono::steady_clock;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// One transfer while it runs: its handles and what its callbacks see.
struct Transfer {
  HttpClient::TransferId id = 0;
  CurlEasy easy;
  CurlUrl url;  // must outlive the easy handle's use of it
  std::string body;
  bool response_began = false;
  bool saw_location = false;
  // The request is under way on a connection: from then on the stall
  // limit applies. A transfer queued for a free connection is not timed.
  bool requested = false;
  Clock::time_point last_byte = Clock::now();
  size_t* bytes_held = nullptr;        // the client's count, not owned
  uint64_t* bytes_received = nullptr;  // the client's count, not owned
  char error[CURL_ERROR_SIZE] = {};
};

struct HttpClient::Handles {
  CurlMulti multi;
  HttpLimits limits;
  TransferId next_id = 1;
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  std::vector<Ended> ended;  // ended, not yet handed out
  size_t bytes_held = 0;
  uint64_t bytes_received = 0;

  ~Handles() {
    // Every easy handle leaves the multi handle before either is cleaned.
    for (auto& [easy, transfer] : running) {
      curl_multi_remove_handle(multi.get(), easy);
    }
  }
};

namespace {

void Forget(Transfer& transfer) {
  *transfer.bytes_held -= transfer.body.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  transfer->last_byte = Clock::now();
  transfer->body.append(data, n);
  *transfer->bytes_held += n;
  *transfer->bytes_received += n;
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_byte = Clock::now();
  std::string_view line(data, size * count);
  // Once the final response has begun, header lines are its trailers.
  if (transfer->response_began) return size * count;
  if (StartsWithNoCase(line, "http/")) {
    // A new response: a redirect's body is never kept.
    Forget(*transfer);
    transfer->body.clear();
    transfer->saw_location = false;
  } else if (StartsWithNoCase(line, "location:")) {
    transfer->saw_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    bool redirect =
        transfer->saw_location && (code == 301 || code == 302 || code == 303 ||
                                   code == 307 || code == 308);
    if (code >= 200 && !redirect) {
      transfer->response_began = true;
      curl_off_t length = -1;
      curl_easy_getinfo(transfer->easy.get(),
                        CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // Most bodies arrive whole; one allocation instead of a dozen.
      if (length > 0) {
        transfer->body.reserve(
            static_cast<size_t>(std::min(length, kMostReserved)));
      }
    }
  }
  return size * count;
}

// Called once a connection is ready and the request about to be sent.
int OnRequest(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->requested = true;
  transfer->last_byte = Clock::now();
  return CURL_PREREQFUNC_OK;
}

void SetOptions(CURL* easy, Transfer& transfer, const HttpLimits& limits) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                   limits.connect_timeout_seconds);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}

HttpClient::~HttpClient() = default;

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::Create(
    const HttpLimits& limits) {
  auto handles = std::make_unique<Handles>();
  handles->limits = limits;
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

HttpClient::TransferId HttpClient::Start(const std::string& address) {
  Handles& h = *handles_;
  const TransferId id = h.next_id++;
  auto fail = [&](std::string message) {
    h.ended.push_back({id, std::unexpected(HttpError{std::move(message)})});
    return id;
  };
  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->bytes_held = &h.bytes_held;
  transfer->bytes_received = &h.bytes_received;
  // Parse with libcurl's own parser first, without scheme guessing: an
  // address without a scheme is refused rather than taken as http.
  transfer->url.reset(curl_url());
  transfer->easy.reset(curl_easy_init());
  if (!transfer->url || !transfer->easy) return fail("out of memory");
  if (CURLUcode code =
          curl_url_set(transfer->url.get(), CURLUPART_URL, address.c_str(), 0);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  CURL* easy = transfer->easy.get();
  SetOptions(easy, *transfer, h.limits);
  curl_easy_setopt(easy, CURLOPT_CURLU, transfer->url.get());
  // Over HTTPS, a second transfer to a host waits to share the first one's
  // connection (HTTP/2) rather than opening one of its own. Over plain
  // HTTP/1.1 there is nothing to share, and no reason to wait.
  if (StartsWithNoCase(address, "https:")) {
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  }
  if (CURLMcode code = curl_multi_add_handle(h.multi.get(), easy);
      code != CURLM_OK) {
    return fail(curl_multi_strerror(code));
  }
  h.running.emplace(easy, std::move(transfer));
  return id;
}

namespace {

HttpError ErrorOf(const Transfer& transfer, CURLcode code) {
  HttpError error;
  error.response_began = transfer.response_began;
  if (transfer.error[0] != '\0') {
    error.message = transfer.error;
  } else {
    error.message = curl_easy_strerror(code);
  }
  return error;
}

}  // namespace

std::vector<HttpClient::Ended> HttpClient::Wait(
    std::chrono::milliseconds timeout) {
  Handles& h = *handles_;
  CURLM* multi = h.multi.get();
  const Clock::time_point deadline = Clock::now() + timeout;
  auto finish = [&](CURL* easy, std::expected<HttpResponse, HttpError> result) {
    auto it = h.running.find(easy);
    Forget(*it->second);
    h.ended.push_back({it->second->id, std::move(result)});
    curl_multi_remove_handle(multi, easy);
    h.running.erase(it);
  };
  while (h.ended.empty() && !h.running.empty()) {
    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      Transfer& transfer = *h.running.at(easy);
      if (message->data.result != CURLE_OK) {
        finish(easy, std::unexpected(ErrorOf(transfer, message->data.result)));
        continue;
      }
      HttpResponse response;
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      if (effective != nullptr) response.final_address = effective;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
      // Counted out of the held bytes by finish, before the body moves.
      Forget(transfer);
      response.body = std::move(transfer.body);
      transfer.body.clear();
      finish(easy, std::move(response));
    }
    // A transfer whose request is under way and that has received nothing
    // for the stall limit is abandoned; the others go on.
    const Clock::time_point now = Clock::now();
    const auto stall = std::chrono::seconds(h.limits.stall_seconds);
    std::vector<CURL*> stalled;
    for (auto& [easy, transfer] : h.running) {
      if (transfer->requested && now - transfer->last_byte >= stall) {
        stalled.push_back(easy);
      }
    }
    for (CURL* easy : stalled) {
      Transfer& transfer = *h.running.at(easy);
      HttpError error;
      error.response_began = transfer.response_began;
      error.message = "Operation timed out: no data received for " +
                      std::to_string(h.limits.stall_seconds) + " seconds";
      finish(easy, std::unexpected(std::move(error)));
    }
    if (!h.ended.empty() || now >= deadline) break;
    // Wake for the next stall check at the latest.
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
    const std::string& address) {
  const TransferId id = Start(address);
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

size_t HttpClient::Running() const {
  return handles_->running.size() + handles_->ended.size();
}

size_t HttpClient::BytesHeld() const { return handles_->bytes_held; }

uint64_t HttpClient::BytesReceived() const { return handles_->bytes_received; }

}  // namespace pagepack
