// The run's HTTP and HTTPS client: one set of connections for the page and
// every resource, and transfers that run side by side on it.
//
// Only http and https addresses are requested, for redirects too (at most
// 10 are followed; a redirect's own body is never read). Content encodings
// are decoded, certificates verified. Connections are shared by every
// transfer of the run: at most 6 at a time to one host, and over HTTPS,
// where the server offers HTTP/2, transfers to one host share one
// connection. A connect that takes 30 s, or a transfer that averages less
// than 100 bytes a second over 60 s once its request is under way, is
// abandoned; a transfer waiting for a free connection is not timed. A body
// never grows past the limit its caller sets: the transfer stops there.
//
// Everything runs on the caller's thread: transfers make progress only
// while Get or Wait runs. libcurl stays behind this header.
#ifndef PAGEPACK_PLATFORM_HTTP_CLIENT_H_
#define PAGEPACK_PLATFORM_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pagepack {

struct HttpResponse {
  std::string body;           // decoded body bytes, whole
  std::string final_address;  // where the body came from, after redirects
  long status = 0;            // never acted on; kept for the record
};

struct HttpError {
  std::string message;  // the client's detailed error text
  // True when the failure came after the final response had begun (its
  // headers were received): a cut or undecodable body, a stall mid-body.
  bool response_began = false;
};

// How long the client waits. Only test builds change these.
struct HttpLimits {
  long connect_timeout_seconds = 30;
  // A transfer that averages less than 100 bytes a second over this long
  // fails, whether it receives nothing or a byte now and then.
  long stall_seconds = 60;
  // Body bytes that the transfers not yet handed out may hold together:
  // past it, every transfer but the favoured one (Favour) pauses until
  // room is made, so memory stays bounded however many run.
  size_t held_bytes = size_t{64} << 20;
};

// "1 GiB", "256 MiB", "64 KiB" or "1000 bytes": a size limit in messages.
std::string SizeLimitText(uint64_t bytes);

class HttpClient {
 public:
  using TransferId = uint64_t;

  // One transfer that has ended, well or not.
  struct Ended {
    TransferId id;
    std::expected<HttpResponse, HttpError> result;
  };

  // Fails only when the client's handles cannot be made.
  static std::expected<std::unique_ptr<HttpClient>, std::string> Create(
      const HttpLimits& limits = {});

  ~HttpClient();
  // The handles own the connections: not copyable.
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET of `address`, read whole, while any started transfers go on
  // (those that end meanwhile are handed out by the next Wait). The status
  // code is not examined: an error page is a response like any other. A
  // body larger than `max_bytes` is an error.
  std::expected<HttpResponse, HttpError> Get(const std::string& address,
                                             uint64_t max_bytes);

  // Starts a GET of `address` and returns at once. An address that cannot
  // be requested ends at the next Wait with its error.
  TransferId Start(const std::string& address, uint64_t max_bytes);

  // Runs the started transfers for at most `timeout` and returns those that
  // ended meanwhile, in no particular order; with none running, returns at
  // once.
  std::vector<Ended> Wait(std::chrono::milliseconds timeout);

  // Makes `id` the transfer that never pauses for want of room: the one
  // whose body is wanted next.
  void Favour(TransferId id);

  // How many transfers it pays to have running at once: a few more than the
  // connections to one host over HTTP/1.1, where each extra transfer only
  // waits for a connection (and costs a turn in every wait); many more
  // once a server of the run has multiplexed its transfers (HTTP/2).
  size_t Parallel() const;
  // The body bytes received so far by transfers not yet handed out.
  size_t BytesHeld() const;
  // The body bytes received by every transfer of the run so far.
  uint64_t BytesReceived() const;

 private:
  struct Handles;
  explicit HttpClient(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_HTTP_CLIENT_H_
