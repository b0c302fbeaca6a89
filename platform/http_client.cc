#include "platform/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <string_view>

namespace pagepack {
namespace {

constexpr long kMaxRedirects = 10;
constexpr char kUserAgent[] = "pagepack/" PAGEPACK_VERSION;
constexpr char kProtocols[] = "http,https";

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer see. Lives on Get's stack for the
// duration of curl_easy_perform.
struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  bool response_began = false;
  bool in_redirect = false;  // the current headers announce a redirect
  bool saw_location = false;
  bool stalled = false;
  long stall_seconds = 0;
  Clock::time_point last_byte = Clock::now();
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_byte = Clock::now();
  transfer->body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_byte = Clock::now();
  std::string_view line(data, size * count);
  if (StartsWithNoCase(line, "http/")) {
    // A new response: a redirect's body is never kept.
    transfer->body.clear();
    transfer->saw_location = false;
  } else if (StartsWithNoCase(line, "location:")) {
    transfer->saw_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    bool redirect =
        transfer->saw_location && (code == 301 || code == 302 || code == 303 ||
                                   code == 307 || code == 308);
    if (code >= 200 && !redirect) {
      transfer->response_began = true;
      curl_off_t length = -1;
      curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                        &length);
      // Most bodies arrive whole; one allocation instead of a dozen.
      if (length > 0 && length < (curl_off_t{1} << 31)) {
        transfer->body.reserve(static_cast<size_t>(length));
      }
    }
  }
  return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (Clock::now() - transfer->last_byte >=
      std::chrono::seconds(transfer->stall_seconds)) {
    transfer->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

struct HttpClient::Handle {
  CurlEasy easy;
  HttpLimits limits;
  char error[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}

HttpClient::~HttpClient() = default;

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::Create(
    const HttpLimits& limits) {
  auto handle = std::make_unique<Handle>();
  handle->limits = limits;
  handle->easy.reset(curl_easy_init());
  if (!handle->easy) {
    return std::unexpected(std::string("could not create an HTTP handle"));
  }
  CURL* easy = handle->easy.get();
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle->error);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                   limits.connect_timeout_seconds);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(handle)));
}

std::expected<HttpResponse, HttpError> HttpClient::Get(
    const std::string& address) {
  // Parse with libcurl's own parser first, without scheme guessing: an
  // address without a scheme is refused rather than taken as http.
  CurlUrl url(curl_url());
  if (!url) return std::unexpected(HttpError{"out of memory", false});
  if (CURLUcode code =
          curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
      code != CURLUE_OK) {
    return std::unexpected(HttpError{curl_url_strerror(code), false});
  }

  CURL* easy = handle_->easy.get();
  Transfer transfer;
  transfer.easy = easy;
  transfer.stall_seconds = handle_->limits.stall_seconds;
  handle_->error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_CURLU, url.get());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  CURLcode code = curl_easy_perform(easy);
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::string final_address = effective != nullptr ? effective : address;
  // The URL handle dies with this call; the easy handle must not keep it.
  curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);

  if (code != CURLE_OK) {
    HttpError error;
    error.response_began = transfer.response_began;
    if (transfer.stalled) {
      error.message = "Operation timed out: no data received for " +
                      std::to_string(handle_->limits.stall_seconds) +
                      " seconds";
    } else if (handle_->error[0] != '\0') {
      error.message = handle_->error;
    } else {
      error.message = curl_easy_strerror(code);
    }
    return std::unexpected(std::move(error));
  }

  HttpResponse response;
  response.body = std::move(transfer.body);
  response.final_address = std::move(final_address);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace pagepack
