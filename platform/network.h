// The network as a run reaches it: GETs that run side by side, each of one
// address and the redirects it leads to, whose body bytes are let in as
// they arrive. The program's is the HTTP client (http_client.h); unit tests
// use fakes (testing/fake_network.h), which deliver bytes as they arrive
// and end transfers in any order.
//
// Everything runs on the caller's thread: transfers make progress only
// while Wait or Resume runs.
#ifndef PAGEPACK_PLATFORM_NETWORK_H_
#define PAGEPACK_PLATFORM_NETWORK_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace pagepack {

// "1 GiB", "256 MiB", "64 KiB" or "1000 bytes": a size limit in messages.
std::string SizeLimitText(uint64_t bytes);

struct Response {
  std::string body;       // decoded body bytes, whole
  Address final_address;  // where the body came from, after redirects
  long status = 0;        // of the final response
};

struct NetworkError {
  std::string message;  // the client's detailed error text
  // True when the failure came after the final response had begun (its
  // headers were received): a cut or undecodable body, a stall mid-body.
  bool response_began = false;
  // True when the transfer was stopped because flow control refused its
  // bytes and it could not hold the rest back (see Network::FlowControl):
  // nothing of it is kept, and a transfer restarted fetches it whole.
  bool stopped = false;
};

class Network {
 public:
  using Id = uint64_t;

  // One transfer that has ended, well or not.
  struct Ended {
    Id id;
    std::expected<Response, NetworkError> result;
  };

  // Flow control: asked, as each chunk of a body arrives, whether transfer
  // `id` may take `bytes` more now. A transfer refused pauses, untimed, until
  // Resume, where pausing holds the rest of its body back at the server (a
  // connection of its own stops being read). Where it would not (a stream
  // that shares its connection keeps arriving into the client's memory),
  // the transfer ends instead, NetworkError::stopped.
  using FlowControl = std::function<bool(Id id, size_t bytes)>;

  virtual ~Network() = default;

  // Starts a GET of `address` and returns at once. A body larger than
  // `max_bytes` is an error. `referrer`, when given, is the page the
  // resource is fetched for (RefererFor). An address that cannot be
  // requested ends at the next Wait with its error.
  virtual Id Start(const Address& address, uint64_t max_bytes,
                   const Address* referrer = nullptr) = 0;

  // Runs the transfers for at most `timeout` and returns those that ended
  // meanwhile, in no particular order; with none running, returns at once.
  virtual std::vector<Ended> Wait(std::chrono::milliseconds timeout,
                                  const FlowControl& flow_control) = 0;

  // Lets paused transfer `id` go on; what it holds back is offered to
  // `flow_control` again at once.
  virtual void Resume(Id id, const FlowControl& flow_control) = 0;

  // Ends transfer `id` unseen: it is never handed out by Wait.
  virtual void Cancel(Id id) = 0;

  // What transfer `id`, still running, has received of its final
  // response's body so far, and the address that response comes from
  // (null before its headers); valid until the next call into the network.
  struct Arrived {
    std::string_view body;
    const Address* from = nullptr;
    long status = 0;  // of that response
  };
  virtual Arrived Received(Id id) const = 0;

  // How many transfers it pays to have running at once.
  virtual size_t Parallel() const = 0;
};

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_NETWORK_H_
