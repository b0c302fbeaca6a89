// The run's HTTP and HTTPS client: one set of connections for the page and
// every resource, and transfers that run side by side on it.
//
// Only http and https addresses are requested, for redirects too (at most
// 20 are followed, each resolved as a reference against the address it
// came from; a redirect's own body is never read). An address is requested
// as its parse read it, its host in its international ASCII form. Content
// encodings are decoded as content_coding.h says, others taken as none; a
// coded body whose stream did not end is refused as undecodable, however its
// transfer ended. Certificates are verified, against the authorities the
// environment names where it names some (ca_store.h). A redirect's hop on
// the origin of the hop before, of the transfer's first hop or of the run's
// first address (the page's) carries their credentials, wherever the chain
// went before. Cookies the run
// receives are kept in memory for the run and sent as a browser sends them,
// never written anywhere. A resource's request carries the Referer a browser
// sends by default. Connections are shared by every transfer of the run: at
// most 6 at a time to one host, and over HTTPS, where the server offers HTTP/2,
// transfers to one host share one connection. A connect that takes 30 s, or a
// transfer that averages less than 100 bytes a second over 60 s once its
// request is under way, is abandoned; a transfer waiting for a free connection
// or paused is not timed. When no connection to an origin can be made (refused,
// timed out, or its TLS handshake failed or timed out), every transfer waiting
// for one there ends with that error at once, and so does every later one to it
// in the run. A body never grows past the limit its caller sets: the transfer
// stops there. libcurl stays behind this header.
#ifndef PAGEPACK_PLATFORM_HTTP_CLIENT_H_
#define PAGEPACK_PLATFORM_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/network.h"

namespace pagepack {

// How long the client waits. Only test builds change these.
struct HttpLimits {
  long connect_timeout_seconds = 30;
  // A transfer that averages less than 100 bytes a second over this long
  // fails, whether it receives nothing or a byte now and then.
  long stall_seconds = 60;
};

class HttpClient : public Network {
 public:
  // Fails only when the client's handles cannot be made.
  static std::expected<std::unique_ptr<HttpClient>, std::string> Create(
      const HttpLimits& limits = {});

  ~HttpClient() override;
  // The handles own the connections: not copyable.
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Id Start(const Address& address, uint64_t max_bytes,
           const Address* referrer) override;
  std::vector<Ended> Wait(std::chrono::milliseconds timeout,
                          const FlowControl& flow_control) override;
  void Resume(Id id, const FlowControl& flow_control) override;
  void Cancel(Id id) override;
  Arrived Received(Id id) const override;
  // A few more than the connections to one host over HTTP/1.1, where each
  // extra transfer only waits for a connection (and costs a turn in every
  // wait); many more once a server of the run has multiplexed its
  // transfers (HTTP/2).
  size_t Parallel() const override;

 private:
  struct Handles;
  explicit HttpClient(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_HTTP_CLIENT_H_
