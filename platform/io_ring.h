// Work handed to the kernel to be done beside the program: writes of the
// result file and the faulting in of fresh memory, done by the kernel's own
// workers on another processor while the program waits for the network.
// The program itself keeps one thread; nothing here calls back into it.
//
// A thin wrapper over the kernel's submission and completion rings
// (io_uring), reached through its system calls. Where the kernel has none,
// or refuses it (a container's filter, a system setting), there is no ring
// and callers do the work themselves, as they would without one.
#ifndef PAGEPACK_PLATFORM_IO_RING_H_
#define PAGEPACK_PLATFORM_IO_RING_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pagepack {

class IoRing {
 public:
  // The outcome of one request, filled in when the request completes: the
  // bytes written, or a negative errno. A Request must stay where it is,
  // neither moved nor destroyed, until `done`, and so must what it writes.
  struct Request {
    int64_t result = 0;
    bool done = true;
  };

  // The process's ring, made on first use; null where there is none. Not
  // for use from several threads.
  static IoRing* Shared();

  // A ring of its own, or null where the kernel offers none.
  static std::unique_ptr<IoRing> Create();

  ~IoRing();
  IoRing(const IoRing&) = delete;  // owns the kernel's ring
  IoRing& operator=(const IoRing&) = delete;

  // Asks for the pages of [begin, begin + size) to be faulted in, writable,
  // in the background: the memory's contents do not change, and the caller
  // may write to it at once. Only whole pages inside the range are taken.
  // Nothing tells when it is done; a range the program unmaps meanwhile is
  // left alone. Returns false when nothing was asked: a range without a
  // whole page, or a kernel that cannot prefault.
  bool Prefault(void* begin, size_t size);

  // Starts writing [data, data + size) at `offset` of `fd`, which must be
  // at most kMaxWrite bytes; `request` is not done until the write is.
  // Returns false, and leaves `request` done and untouched, when the ring
  // could not take it: the caller then writes itself.
  bool Write(int fd, const char* data, size_t size, uint64_t offset,
             Request* request);

  // Asks, in the background, that the system start writing
  // [offset, offset + size) of `fd` to the disk. Only a request; false when
  // the ring could not take it.
  bool StartWriteback(int fd, uint64_t offset, uint64_t size);

  // Takes in the requests that have completed, without waiting.
  void Poll();

  // Waits until `request` is done.
  void Wait(Request* request);

  static constexpr size_t kMaxWrite = size_t{1} << 30;

 private:
  struct Rings;
  explicit IoRing(std::unique_ptr<Rings> rings);
  // Puts one request in the ring and submits it; false when refused.
  template <typename Fill>
  bool Submit(uint64_t tag, Fill fill);

  std::unique_ptr<Rings> rings_;
  size_t in_flight_ = 0;  // submitted and not yet taken in
};

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_IO_RING_H_
