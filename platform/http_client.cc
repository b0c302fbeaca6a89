#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/ca_store.h"
#include "platform/content_coding.h"
#include "platform/scheme.h"
#include "platform/url.h"

namespace pagepack {
namespace {

constexpr int kMaxRedirects = 20;
constexpr char kUserAgent[] = "pagepack/" PAGEPACK_VERSION;
constexpr char kProtocols[] = "http,https";

// Connections: as many to one host as a browser opens over HTTP/1.1, and
// capacity in the cache for every connection that may be open at once.
constexpr long kMaxHostConnections = 6;
constexpr long kMaxTotalConnections = 48;
// Transfers multiplexed on one connection, as a browser runs them.
constexpr size_t kMaxStreams = 100;

// A transfer slower than this on average, over the stall limit, fails.
constexpr long kLeastBytesPerSecond = 100;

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

struct CurlShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;

constexpr char kUndecodable[] = "the content could not be decoded";

// The proxy settings libcurl reads from the environment that hold what
// reads as a password, each with its text for messages.
std::vector<std::pair<std::string, std::string>> SecretProxySettings() {
  std::vector<std::pair<std::string, std::string>> settings;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy",
                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string shown = RedactPassword(value);
    if (shown != value) settings.emplace_back(value, std::move(shown));
  }
  return settings;
}

// `message`, an error text of libcurl, with no password in it. libcurl
// echoes addresses whole, a proxy setting too, whether or not it parses
// ("Unsupported proxy syntax in 'http://u:pw word@h:1'"): each setting is
// shown as RedactPassword shows it, and so is each quoted text and each
// address in the rest.
std::string HideSecrets(
    std::string message,
    const std::vector<std::pair<std::string, std::string>>& proxies) {
  for (const auto& [value, shown] : proxies) {
    for (size_t at = message.find(value); at != std::string::npos;
         at = message.find(value, at + shown.size())) {
      message.replace(at, value.size(), shown);
    }
  }
  std::string out;
  size_t copied = 0;
  for (size_t open = message.find('\''); open != std::string::npos;) {
    const size_t close = message.find('\'', open + 1);
    if (close == std::string::npos) break;
    out.append(HidePasswordsIn(
        std::string_view(message).substr(copied, open + 1 - copied)));
    out.append(RedactPassword(
        std::string_view(message).substr(open + 1, close - open - 1)));
    copied = close;
    open = message.find('\'', close + 1);
  }
  out.append(HidePasswordsIn(std::string_view(message).substr(copied)));
  return out;
}

// The codes libcurl would follow; every other response is the final one.
bool IsRedirect(long code) {
  return code == 300 || code == 301 || code == 302 || code == 303 ||
         code == 307 || code == 308;
}

}  // namespace

// What the client and every transfer's callbacks share.
struct Shared {
  // The flow control of the Wait or Resume under way, if any; set by the
  // client around every call into libcurl that may deliver body bytes.
  const Network::FlowControl* flow_control = nullptr;
  // The cookies the run has received, for every transfer; kept in memory
  // only.
  CurlShare cookies;
  // The certificate authorities that the environment names, if any.
  CaStore ca;
  // The proxy settings of the environment that hold what reads as a
  // password, each with its text for messages (see HideSecrets).
  std::vector<std::pair<std::string, std::string>> proxies;
  // Transfers paused, each holding its connection: in all, and by host.
  size_t paused = 0;
  std::map<std::string, size_t, std::less<>> paused_by_host;
};

// One transfer while it runs, through its redirects: its handles and what
// its callbacks see.
struct Transfer {
  Network::Id id = 0;
  uint64_t max_bytes = 0;
  Address address;  // of the hop under way
  // The page the transfer is made for, if it is one of its resources.
  std::optional<Address> referrer;
  // The first hop's address, when it carries credentials: every hop on its
  // origin carries them, wherever the chain went before.
  std::optional<Address> credentials;
  CurlEasy easy;
  CurlUrl url;  // must outlive the easy handle's use of it
  std::string body;
  int redirects = 0;
  // The headers of the final response are in: header lines from now on are
  // its trailers.
  bool response_began = false;
  std::string location;          // the current response's Location, if any
  std::string content_encoding;  // the current response's, if any
  // The final response's decoder, when its body is coded in a way known
  // here; libcurl hands the body over as sent.
  std::unique_ptr<ContentDecoder> decoder;
  // Where the bytes of the body callback's call begin in the body as sent,
  // and how much of it has gone through the decoder: a paused transfer is
  // handed its bytes again, which have been decoded already.
  uint64_t coded_offset = 0;
  uint64_t coded_decoded = 0;
  // Decoded, and not yet let in by the admission.
  std::string pending;
  std::optional<Address> redirect_to;  // the next hop, once a redirect's
                                       // headers end
  // Why a callback stopped the transfer, when one did.
  std::string stopped;
  bool paused = false;                // refused by flow control until resumed
  bool stopped_for_capacity = false;  // refused, and stopped instead of paused
  Shared* shared = nullptr;           // the client's, not owned
  char error[CURL_ERROR_SIZE] = {};

  // The host and port it holds a connection to.
  std::string HostKey() const {
    return std::string(address.host()) + ":" + std::string(address.port());
  }
  // The scheme, host and port of the hop under way.
  std::string OriginKey() const {
    std::string key;
    for (char c : address.scheme()) key += AsciiLower(c);
    return key + "://" + HostKey();
  }
  void Pause() {
    paused = true;
    ++shared->paused;
    ++shared->paused_by_host[HostKey()];
  }
  void Unpause() {
    if (!paused) return;
    paused = false;
    --shared->paused;
    if (auto it = shared->paused_by_host.find(HostKey());
        it != shared->paused_by_host.end() && --it->second == 0) {
      shared->paused_by_host.erase(it);
    }
  }
};

struct HttpClient::Handles {
  CurlMulti multi;
  HttpLimits limits;
  // Before the transfers, which use it: they go first.
  Shared shared;
  Id next_id = 1;
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  std::map<Id, CURL*> by_id;
  std::vector<Ended> ended;  // ended, not yet handed out
  bool multiplexed = false;  // a transfer of the run has used HTTP/2
  // The page's address (the run's first), when it carries credentials.
  std::optional<Address> page_credentials;
  // The origins no connection could be made to, with the error: a transfer
  // to one ends with it at once, as a browser's do.
  std::map<std::string, NetworkError, std::less<>> unreachable;

  // After a connection to `key` could not be made: every transfer waiting
  // for one there, such as those waiting to share the one that failed
  // (CURLOPT_PIPEWAIT), ends with `error` now, not after a timeout of its
  // own.
  void EndWaitingFor(const std::string& key, const NetworkError& error);

  // Adds `transfer`, prepared for `address`, to the multi handle; when it
  // cannot be, it ends with its reason at the next Wait.
  void Launch(std::unique_ptr<Transfer> transfer, Address address);

  void Add(std::unique_ptr<Transfer> transfer) {
    CURL* easy = transfer->easy.get();
    by_id[transfer->id] = easy;
    running.emplace(easy, std::move(transfer));
  }

  // Takes the transfer out of the multi handle; its connection is closed
  // if it was mid-response.
  std::unique_ptr<Transfer> Remove(
      std::map<CURL*, std::unique_ptr<Transfer>>::iterator it) {
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    transfer->Unpause();
    curl_multi_remove_handle(multi.get(), it->first);
    by_id.erase(transfer->id);
    running.erase(it);
    return transfer;
  }

  ~Handles() {
    // Every easy handle leaves the multi handle before either is cleaned.
    for (auto& [easy, transfer] : running) {
      curl_multi_remove_handle(multi.get(), easy);
    }
  }
};

namespace {

// Takes the body bytes libcurl hands over, decoded if the body is coded.
// Returns what libcurl's body callback returns.
size_t TakeBody(Transfer* transfer, std::string_view data) {
  const size_t n = data.size();
  std::string_view chunk = data;
  if (transfer->decoder) {
    // Bytes handed over again after a pause were decoded the first time.
    const uint64_t done = transfer->coded_decoded - transfer->coded_offset;
    if (done < n) {
      const uint64_t left =
          transfer->max_bytes - transfer->body.size();  // never negative
      const ContentDecoder::Result result = transfer->decoder->Decode(
          data.substr(static_cast<size_t>(done)), transfer->pending,
          static_cast<size_t>(std::min<uint64_t>(left, SIZE_MAX)));
      transfer->coded_decoded = transfer->coded_offset + n;
      if (result == ContentDecoder::Result::kUndecodable) {
        transfer->stopped = kUndecodable;
        return 0;
      }
      if (result == ContentDecoder::Result::kTooLarge) {
        transfer->stopped = "Response body larger than the limit of " +
                            SizeLimitText(transfer->max_bytes);
        return 0;
      }
    }
    chunk = transfer->pending;
  }
  if (transfer->body.size() + chunk.size() > transfer->max_bytes) {
    transfer->stopped = "Response body larger than the limit of " +
                        SizeLimitText(transfer->max_bytes);
    return 0;  // stops the transfer at once
  }
  Shared& shared = *transfer->shared;
  if (!chunk.empty() && shared.flow_control != nullptr &&
      !(*shared.flow_control)(transfer->id, chunk.size())) {
    // A paused HTTP/2 stream goes on arriving, into libcurl's own memory,
    // for as long as the server's window lasts (32 MB a stream). A paused
    // HTTP/1.1 transfer holds its connection: one is always left to each
    // host, and to the run, for the transfer that is never refused. Past
    // that, a transfer is stopped, to be started anew.
    long version = 0;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_HTTP_VERSION, &version);
    const auto host = shared.paused_by_host.find(transfer->HostKey());
    const size_t host_paused =
        host == shared.paused_by_host.end() ? 0 : host->second;
    if (version >= CURL_HTTP_VERSION_2_0 ||
        host_paused + 1 >= static_cast<size_t>(kMaxHostConnections) ||
        shared.paused + 1 >= static_cast<size_t>(kMaxTotalConnections)) {
      transfer->stopped_for_capacity = true;
      return 0;
    }
    // libcurl hands the same bytes again once the transfer goes on.
    transfer->Pause();
    return CURL_WRITEFUNC_PAUSE;
  }
  std::string& body = transfer->body;
  // Grown as a string grows, but never to more capacity than the limit.
  if (body.size() + chunk.size() > body.capacity()) {
    body.reserve(std::min<uint64_t>(
        std::max(2 * body.capacity(), body.size() + chunk.size()),
        transfer->max_bytes));
  }
  body.append(chunk);
  transfer->pending.clear();
  transfer->coded_offset += n;
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Nothing may be thrown into libcurl's C frames.
  try {
    return TakeBody(transfer, std::string_view(data, size * count));
  } catch (const std::bad_alloc&) {
    transfer->stopped = "Out of memory after " +
                        std::to_string(transfer->body.size()) +
                        " bytes of the response body";
    return 0;
  }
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
    auto next = ResolveRedirect(transfer.address, transfer.location);
    if (!next) {
      transfer.stopped =
          "Redirected to an address that does not parse: " + next.error();
      return false;
    }
    transfer.redirect_to = std::move(*next);
    return false;
  }
  transfer.response_began = true;
  // Decoded here, so that a body cut short is told from a whole one; a
  // coding not known here is taken as none, as browsers take it.
  transfer.decoder = ContentDecoder::For(transfer.content_encoding);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > 0 && static_cast<uint64_t>(length) > transfer.max_bytes) {
    transfer.stopped = "Response announced " + std::to_string(length) +
                       " bytes, larger than the limit of " +
                       SizeLimitText(transfer.max_bytes);
    return false;
  }
  // Most bodies arrive whole: reserved once at the announced length (within
  // the limit), a body is never copied while it grows, which would hold it
  // twice at once. A length that lies costs address space only, never
  // written.
  if (length > 0) {
    try {
      transfer.body.reserve(static_cast<size_t>(length));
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
  auto value_of = [line](size_t name_size) {
    // White space at both ends goes, the line end too: "Location: " alone
    // is an empty value, not a place to go.
    constexpr std::string_view kSpace = " \t\r\n";
    std::string_view value = line.substr(name_size);
    const size_t first = value.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::string();
    const size_t last = value.find_last_not_of(kSpace);
    return std::string(value.substr(first, last - first + 1));
  };
  if (StartsWithIgnoringCase(line, "http/")) {
    transfer->location.clear();
    transfer->content_encoding.clear();
  } else if (StartsWithIgnoringCase(line, "location:")) {
    transfer->location = value_of(9);
  } else if (StartsWithIgnoringCase(line, "content-encoding:")) {
    if (!transfer->content_encoding.empty()) transfer->content_encoding += ',';
    transfer->content_encoding += value_of(17);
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

// `address` written whole, encoded, with `host` for its host and without
// its fragment: what libcurl is handed.
std::string RequestText(const Address& address, std::string_view host) {
  std::string text(address.scheme());
  text.append("://");
  if (address.has_user_info()) {
    text.append(address.user());
    if (address.has_password()) text.append(":").append(address.password());
    text.append("@");
  }
  text.append(host);
  if (!address.port().empty()) text.append(":").append(address.port());
  text.append(address.path());
  if (address.has_query()) text.append("?").append(address.query());
  return text;
}

// Whether libcurl, given `address`'s text, reads it as the parse did where
// it matters: the host and port a request goes to and the credentials it
// carries. The text is the parse's own, written whole and encoded, so the
// two always agree; a request they would disagree on is never sent. libcurl
// writes an IPv6 literal in its shortest form: hosts compare as addresses.
bool ReadsAsParsed(CURLU* url, const Address& address,
                   const std::string& host) {
  auto part = [url](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, CURLU_URLDECODE) != CURLUE_OK) {
      return std::nullopt;
    }
    std::string text = value;
    curl_free(value);
    return text;
  };
  auto decoded = [](bool present, std::string_view value) {
    return present ? std::optional(PercentDecode(value)) : std::nullopt;
  };
  const std::optional<std::string> read_host = part(CURLUPART_HOST);
  return read_host && SameHost(*read_host, host) &&
         part(CURLUPART_PORT) ==
             decoded(!address.port().empty(), address.port()) &&
         part(CURLUPART_USER) ==
             decoded(address.has_user_info(), address.user()) &&
         part(CURLUPART_PASSWORD) ==
             decoded(address.has_password(), address.password());
}

// Makes the easy handle for the next hop of `transfer` to `address`.
// Returns the reason when it cannot be made.
std::optional<std::string> Prepare(Transfer& transfer, Address address,
                                   const HttpLimits& limits) {
  if (address.text().size() > kMaxAddressBytes) {
    return "The address is longer than the limit of " +
           SizeLimitText(kMaxAddressBytes);
  }
  transfer.address = std::move(address);
  transfer.url.reset(curl_url());
  transfer.easy.reset(curl_easy_init());
  if (!transfer.url || !transfer.easy) return "Out of memory";
  const std::string_view scheme = transfer.address.scheme();
  if (!EqualsIgnoringCase(scheme, "http") &&
      !EqualsIgnoringCase(scheme, "https")) {
    return SchemeRefusal(transfer.address.text());
  }
  if (transfer.address.host().empty()) return "the address names no host";
  auto host = RequestHost(transfer.address);
  if (!host) return std::move(host.error());
  const std::string text = RequestText(transfer.address, *host);
  // libcurl's parser must take the address the parse made.
  if (CURLUcode code =
          curl_url_set(transfer.url.get(), CURLUPART_URL, text.c_str(), 0);
      code != CURLUE_OK) {
    return curl_url_strerror(code);
  }
  if (!ReadsAsParsed(transfer.url.get(), transfer.address, *host)) {
    return "the HTTP library reads the address otherwise";
  }
  CURL* easy = transfer.easy.get();
  transfer.error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  // Redirects are followed here, hop by hop, so that a redirect's body is
  // never read.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The codings decoded here (content_coding.h); libcurl hands the body
  // over as sent.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, AcceptedCodings());
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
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
  curl_easy_setopt(easy, CURLOPT_SHARE, transfer.shared->cookies.get());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine, no file
  if (!transfer.shared->ca.file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, transfer.shared->ca.file.c_str());
  }
  if (!transfer.shared->ca.folder.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, transfer.shared->ca.folder.c_str());
  }
  if (transfer.shared->ca.revocation_best_effort) {
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                     long{CURLSSLOPT_REVOKE_BEST_EFFORT});
  }
  if (transfer.referrer) {
    if (auto referer = RefererFor(*transfer.referrer, transfer.address)) {
      curl_easy_setopt(easy, CURLOPT_REFERER, referer->c_str());
    }
  }
  // Over HTTPS, a second transfer to a host waits to share the first one's
  // connection (HTTP/2) rather than opening one of its own. Over plain
  // HTTP/1.1 there is nothing to share, and no reason to wait.
  if (EqualsIgnoringCase(scheme, "https")) {
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  }
  return std::nullopt;
}

NetworkError ErrorOf(const Transfer& transfer, CURLcode code) {
  NetworkError error;
  error.response_began = transfer.response_began;
  error.stopped = transfer.stopped_for_capacity;
  if (transfer.stopped_for_capacity) {
    error.message = "stopped for flow control";
  } else if (!transfer.stopped.empty()) {
    error.message = transfer.stopped;
  } else if (code == CURLE_BAD_CONTENT_ENCODING || code == CURLE_WRITE_ERROR) {
    // A write fails only in a decoder when no callback stopped it.
    error.message = kUndecodable;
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
  error.message =
      HideSecrets(std::move(error.message), transfer.shared->proxies);
  return error;
}

// Whether the transfer has not got as far as sending its request: it waits
// for a connection, or makes one.
bool BeforeRequest(CURL* easy) {
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return pretransfer == 0;
}

// Whether `code`, that ended the transfer of `easy`, tells that no
// connection to its host could be made: refused, timed out, or a TLS
// handshake that failed or timed out.
bool ConnectFailed(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return BeforeRequest(easy);
    default:
      return false;
  }
}

}  // namespace

void HttpClient::Handles::EndWaitingFor(const std::string& key,
                                        const NetworkError& error) {
  unreachable.insert_or_assign(key, error);
  std::vector<CURL*> waiting;
  for (const auto& [easy, transfer] : running) {
    if (!transfer->response_began && transfer->OriginKey() == key &&
        BeforeRequest(easy)) {
      waiting.push_back(easy);
    }
  }
  for (CURL* easy : waiting) {
    std::unique_ptr<Transfer> transfer = Remove(running.find(easy));
    ended.push_back({transfer->id, std::unexpected(error)});
  }
}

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
  handles->shared.cookies.reset(curl_share_init());
  if (!handles->shared.cookies ||
      curl_share_setopt(handles->shared.cookies.get(), CURLSHOPT_SHARE,
                        CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
    return std::unexpected(std::string("could not create an HTTP handle"));
  }
  handles->shared.ca = CaStoreFromEnvironment();
  handles->shared.proxies = SecretProxySettings();
  CURLM* multi = handles->multi.get();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                    kMaxTotalConnections);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxTotalConnections);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(handles)));
}

void HttpClient::Handles::Launch(std::unique_ptr<Transfer> transfer,
                                 Address address) {
  std::optional<std::string> refused =
      Prepare(*transfer, std::move(address), limits);
  if (!refused) {
    if (auto failed = unreachable.find(transfer->OriginKey());
        failed != unreachable.end()) {
      ended.push_back({transfer->id, std::unexpected(failed->second)});
      return;
    }
    if (CURLMcode code =
            curl_multi_add_handle(multi.get(), transfer->easy.get());
        code != CURLM_OK) {
      refused = curl_multi_strerror(code);
    }
  }
  if (refused) {
    ended.push_back(
        {transfer->id, std::unexpected(NetworkError{std::move(*refused)})});
    return;
  }
  Add(std::move(transfer));
}

Network::Id HttpClient::Start(const Address& address, uint64_t max_bytes,
                              const Address* referrer) {
  Handles& h = *handles_;
  auto transfer = std::make_unique<Transfer>();
  transfer->id = h.next_id++;
  transfer->max_bytes = max_bytes;
  if (referrer != nullptr) transfer->referrer = *referrer;
  if (address.has_user_info()) transfer->credentials = address;
  // The run's first transfer is its page's.
  if (h.next_id == 2 && address.has_user_info()) h.page_credentials = address;
  transfer->shared = &h.shared;
  const Id id = transfer->id;
  h.Launch(std::move(transfer), address);
  return id;
}

std::vector<Network::Ended> HttpClient::Wait(std::chrono::milliseconds timeout,
                                             const FlowControl& flow_control) {
  using Clock = std::chrono::steady_clock;
  Handles& h = *handles_;
  CURLM* multi = h.multi.get();
  h.shared.flow_control = &flow_control;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (h.ended.empty() && !h.running.empty()) {
    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;
      auto it = h.running.find(message->easy_handle);
      long status = 0;
      curl_easy_getinfo(it->first, CURLINFO_RESPONSE_CODE, &status);
      long version = 0;
      curl_easy_getinfo(it->first, CURLINFO_HTTP_VERSION, &version);
      if (version >= CURL_HTTP_VERSION_2_0) h.multiplexed = true;
      std::unique_ptr<Transfer> transfer = h.Remove(it);
      if (transfer->redirect_to) {
        // The next hop goes on a new handle; the old connection, with the
        // redirect's unread body on it, is closed. A hop within the origin
        // keeps the credentials the last one had; one on the first hop's
        // origin, or on the page's, gets that one's.
        Address next =
            WithUserInfoOf(*transfer->redirect_to, transfer->address);
        if (transfer->credentials) {
          next = WithUserInfoOf(next, *transfer->credentials);
        }
        if (h.page_credentials) {
          next = WithUserInfoOf(next, *h.page_credentials);
        }
        transfer->redirect_to.reset();
        transfer->location.clear();
        transfer->body.clear();
        if (++transfer->redirects > kMaxRedirects) {
          h.ended.push_back(
              {transfer->id, std::unexpected(NetworkError{
                                 "Maximum (" + std::to_string(kMaxRedirects) +
                                 ") redirects followed"})});
        } else {
          h.Launch(std::move(transfer), std::move(next));
        }
        continue;
      }
      if (result != CURLE_OK) {
        NetworkError error = ErrorOf(*transfer, result);
        if (ConnectFailed(result, transfer->easy.get())) {
          h.EndWaitingFor(transfer->OriginKey(), error);
        }
        h.ended.push_back({transfer->id, std::unexpected(std::move(error))});
        continue;
      }
      // A coded body whose stream did not end was cut short, whatever its
      // length said or however its connection closed. An error page's body
      // is never used: its status tells.
      if (transfer->decoder && transfer->coded_offset > 0 && status >= 200 &&
          status <= 299 && !transfer->decoder->Finished()) {
        NetworkError error{kUndecodable};
        error.response_began = true;
        h.ended.push_back({transfer->id, std::unexpected(std::move(error))});
        continue;
      }
      Response response;
      response.body = std::move(transfer->body);
      response.final_address = std::move(transfer->address);
      response.status = status;
      h.ended.push_back({transfer->id, std::move(response)});
    }
    const Clock::time_point now = Clock::now();
    if (!h.ended.empty() || now >= deadline) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(deadline - now, Clock::duration(std::chrono::seconds(1))));
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()) + 1,
                    nullptr);
  }
  h.shared.flow_control = nullptr;
  std::vector<Ended> ended;
  ended.swap(h.ended);
  return ended;
}

void HttpClient::Resume(Id id, const FlowControl& flow_control) {
  Handles& h = *handles_;
  auto found = h.by_id.find(id);
  if (found == h.by_id.end()) return;
  Transfer& transfer = *h.running.at(found->second);
  if (!transfer.paused) return;
  transfer.Unpause();
  h.shared.flow_control = &flow_control;
  curl_easy_pause(found->second, CURLPAUSE_CONT);
  h.shared.flow_control = nullptr;
}

void HttpClient::Cancel(Id id) {
  Handles& h = *handles_;
  if (auto found = h.by_id.find(id); found != h.by_id.end()) {
    h.Remove(h.running.find(found->second));
  }
  std::erase_if(h.ended, [id](const Ended& ended) { return ended.id == id; });
}

Network::Arrived HttpClient::Received(Id id) const {
  const Handles& h = *handles_;
  auto found = h.by_id.find(id);
  if (found == h.by_id.end()) return {};
  const Transfer& transfer = *h.running.at(found->second);
  if (!transfer.response_began) return {};
  long status = 0;
  curl_easy_getinfo(found->second, CURLINFO_RESPONSE_CODE, &status);
  return {transfer.body, &transfer.address, status};
}

size_t HttpClient::Parallel() const {
  return handles_->multiplexed ? kMaxStreams : 2 * kMaxHostConnections;
}

}  // namespace pagepack
