// The run's HTTP and HTTPS client: one connection cache for the page and
// every resource, so a kept-alive connection is reused.
//
// Only http and https addresses are requested, for redirects too (at most
// 10 are followed). Content encodings are decoded, certificates verified.
// A connect that takes 30 s, or a transfer that receives no byte for 60 s,
// is abandoned. libcurl stays behind this header.
#ifndef PAGEPACK_PLATFORM_HTTP_CLIENT_H_
#define PAGEPACK_PLATFORM_HTTP_CLIENT_H_

#include <expected>
#include <memory>
#include <string>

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
  long stall_seconds = 60;  // a transfer receiving no byte this long fails
};

class HttpClient {
 public:
  // Fails only when the client's handle cannot be made.
  static std::expected<std::unique_ptr<HttpClient>, std::string> Create(
      const HttpLimits& limits = {});

  ~HttpClient();
  // One handle per run owns the connections: not copyable.
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET of `address`, read whole. The status code is not examined: an
  // error page is a response like any other.
  std::expected<HttpResponse, HttpError> Get(const std::string& address);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_HTTP_CLIENT_H_
