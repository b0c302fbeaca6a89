#include "platform/io_ring.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace pagepack {
namespace {

// Requests in flight at once: a result file's writes are bounded well below
// this by their writer, and a pass asks for a prefault once or twice.
constexpr unsigned kEntries = 64;

int Setup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(syscall(__NR_io_uring_setup, entries, params));
}

int Enter(int fd, unsigned to_submit, unsigned min_complete, unsigned flags) {
  return static_cast<int>(syscall(__NR_io_uring_enter, fd, to_submit,
                                  min_complete, flags, nullptr, 0));
}

// Whether the kernel knows every operation this wrapper submits: a kernel
// with rings but without one of them is treated as having no ring.
bool SupportsOurOperations(int fd) {
  constexpr unsigned kOps = 256;
  std::vector<uint64_t> storage(
      (sizeof(io_uring_probe) + kOps * sizeof(io_uring_probe_op)) /
          sizeof(uint64_t) +
      1);
  auto* probe = reinterpret_cast<io_uring_probe*>(storage.data());
  if (syscall(__NR_io_uring_register, fd, IORING_REGISTER_PROBE, probe, kOps) !=
      0) {
    return false;
  }
  for (unsigned op :
       {IORING_OP_WRITE, IORING_OP_MADVISE, IORING_OP_SYNC_FILE_RANGE}) {
    if (op > probe->last_op ||
        (probe->ops[op].flags & IO_URING_OP_SUPPORTED) == 0) {
      return false;
    }
  }
  return true;
}

unsigned* At(void* map, uint32_t offset) {
  return reinterpret_cast<unsigned*>(static_cast<char*>(map) + offset);
}

unsigned LoadAcquire(unsigned* word) {
  return std::atomic_ref<unsigned>(*word).load(std::memory_order_acquire);
}

void StoreRelease(unsigned* word, unsigned value) {
  std::atomic_ref<unsigned>(*word).store(value, std::memory_order_release);
}

}  // namespace

// The ring's file and the three areas shared with the kernel.
struct IoRing::Rings {
  ~Rings() {
    if (sqes != MAP_FAILED) munmap(sqes, sqes_size);
    if (cq_map != MAP_FAILED && cq_map != sq_map) munmap(cq_map, cq_map_size);
    if (sq_map != MAP_FAILED) munmap(sq_map, sq_map_size);
    if (fd >= 0) close(fd);
  }

  int fd = -1;
  void* sq_map = MAP_FAILED;
  size_t sq_map_size = 0;
  void* cq_map = MAP_FAILED;
  size_t cq_map_size = 0;
  io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
  size_t sqes_size = 0;

  unsigned* sq_head = nullptr;
  unsigned* sq_tail = nullptr;
  unsigned* sq_array = nullptr;
  unsigned sq_mask = 0;
  unsigned sq_entries = 0;
  unsigned* cq_head = nullptr;
  unsigned* cq_tail = nullptr;
  io_uring_cqe* cqes = nullptr;
  unsigned cq_mask = 0;
  unsigned cq_entries = 0;
  // Whether the kernel knows the prefaulting advice.
  bool prefaults = false;
  // Set when a submission was refused: what it left in the ring must never
  // be submitted later, so nothing more is.
  bool refused = false;
};

IoRing::IoRing(std::unique_ptr<Rings> rings) : rings_(std::move(rings)) {}

IoRing::~IoRing() = default;

IoRing* IoRing::Shared() {
  static const std::unique_ptr<IoRing> ring = Create();
  return ring.get();
}

std::unique_ptr<IoRing> IoRing::Create() {
  io_uring_params params;
  std::memset(&params, 0, sizeof params);
  const int fd = Setup(kEntries, &params);
  if (fd < 0) return nullptr;
  auto rings = std::make_unique<Rings>();
  Rings& r = *rings;
  r.fd = fd;
  if (!SupportsOurOperations(fd)) return nullptr;
  // An empty range at an aligned address checks only the advice.
  r.prefaults = madvise(nullptr, 0, MADV_POPULATE_WRITE) == 0;

  r.sq_map_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  r.cq_map_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single) {
    r.sq_map_size = r.cq_map_size = std::max(r.sq_map_size, r.cq_map_size);
  }
  r.sq_map = mmap(nullptr, r.sq_map_size, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
  if (r.sq_map == MAP_FAILED) return nullptr;
  r.cq_map = single ? r.sq_map
                    : mmap(nullptr, r.cq_map_size, PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_CQ_RING);
  if (r.cq_map == MAP_FAILED) return nullptr;
  r.sqes_size = params.sq_entries * sizeof(io_uring_sqe);
  r.sqes = static_cast<io_uring_sqe*>(
      mmap(nullptr, r.sqes_size, PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES));
  if (r.sqes == MAP_FAILED) return nullptr;

  r.sq_head = At(r.sq_map, params.sq_off.head);
  r.sq_tail = At(r.sq_map, params.sq_off.tail);
  r.sq_array = At(r.sq_map, params.sq_off.array);
  r.sq_mask = *At(r.sq_map, params.sq_off.ring_mask);
  r.sq_entries = *At(r.sq_map, params.sq_off.ring_entries);
  r.cq_head = At(r.cq_map, params.cq_off.head);
  r.cq_tail = At(r.cq_map, params.cq_off.tail);
  r.cqes = reinterpret_cast<io_uring_cqe*>(static_cast<char*>(r.cq_map) +
                                           params.cq_off.cqes);
  r.cq_mask = *At(r.cq_map, params.cq_off.ring_mask);
  r.cq_entries = *At(r.cq_map, params.cq_off.ring_entries);
  return std::unique_ptr<IoRing>(new IoRing(std::move(rings)));
}

template <typename Fill>
bool IoRing::Submit(uint64_t tag, Fill fill) {
  Rings& r = *rings_;
  if (r.refused) return false;
  // Every completion must find room in its ring: when it is nearly full,
  // some are waited for first.
  Poll();
  while (in_flight_ + 1 >= r.cq_entries) {
    if (Enter(r.fd, 0, 1, IORING_ENTER_GETEVENTS) < 0 && errno != EINTR) {
      return false;
    }
    Poll();
  }
  const unsigned tail = *r.sq_tail;
  if (tail - LoadAcquire(r.sq_head) >= r.sq_entries) return false;
  const unsigned index = tail & r.sq_mask;
  io_uring_sqe& sqe = r.sqes[index];
  std::memset(&sqe, 0, sizeof sqe);
  fill(sqe);
  sqe.user_data = tag;
  // Always to the kernel's workers: done here, inline, the work would cost
  // this thread what it is handed off to spare.
  sqe.flags |= IOSQE_ASYNC;
  r.sq_array[index] = index;
  StoreRelease(r.sq_tail, tail + 1);
  int submitted;
  do {
    submitted = Enter(r.fd, 1, 0, 0);
  } while (submitted < 0 && errno == EINTR);
  if (submitted != 1) {
    r.refused = true;
    return false;
  }
  ++in_flight_;
  return true;
}

bool IoRing::Prefault(void* begin, size_t size) {
  if (!rings_->prefaults) return false;
  constexpr uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<uintptr_t>(begin);
  uintptr_t from = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (start + size) & ~(kPage - 1);
  bool asked = false;
  while (from < to) {
    const uintptr_t piece = std::min<uintptr_t>(to - from, kMaxWrite);
    if (!Submit(0, [&](io_uring_sqe& sqe) {
          sqe.opcode = IORING_OP_MADVISE;
          sqe.addr = from;
          sqe.len = static_cast<uint32_t>(piece);
          sqe.fadvise_advice = MADV_POPULATE_WRITE;
        })) {
      break;
    }
    asked = true;
    from += piece;
  }
  return asked;
}

bool IoRing::Write(int fd, const char* data, size_t size, uint64_t offset,
                   Request* request) {
  if (size > kMaxWrite) return false;
  if (!Submit(reinterpret_cast<uint64_t>(request), [&](io_uring_sqe& sqe) {
        sqe.opcode = IORING_OP_WRITE;
        sqe.fd = fd;
        sqe.addr = reinterpret_cast<uint64_t>(data);
        sqe.len = static_cast<uint32_t>(size);
        sqe.off = offset;
      })) {
    return false;
  }
  // Completions are taken in only by Poll, on this thread: not before this.
  request->done = false;
  return true;
}

bool IoRing::StartWriteback(int fd, uint64_t offset, uint64_t size) {
  if (size > kMaxWrite) return false;
  return Submit(0, [&](io_uring_sqe& sqe) {
    sqe.opcode = IORING_OP_SYNC_FILE_RANGE;
    sqe.fd = fd;
    sqe.off = offset;
    sqe.len = static_cast<uint32_t>(size);
    sqe.sync_range_flags = SYNC_FILE_RANGE_WRITE;
  });
}

void IoRing::Poll() {
  Rings& r = *rings_;
  unsigned head = *r.cq_head;
  const unsigned tail = LoadAcquire(r.cq_tail);
  for (; head != tail; ++head) {
    const io_uring_cqe& cqe = r.cqes[head & r.cq_mask];
    if (cqe.user_data != 0) {
      auto* request = reinterpret_cast<Request*>(cqe.user_data);
      request->result = cqe.res;
      request->done = true;
    }
    --in_flight_;
  }
  StoreRelease(r.cq_head, head);
}

void IoRing::Wait(Request* request) {
  Poll();
  while (!request->done) {
    // The request holds memory the kernel is still using: there is no
    // giving up, only waiting again.
    if (Enter(rings_->fd, 0, 1, IORING_ENTER_GETEVENTS) < 0 && errno != EINTR) {
      sched_yield();
    }
    Poll();
  }
}

}  // namespace pagepack
