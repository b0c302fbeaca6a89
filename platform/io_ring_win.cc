// Windows has no kernel ring of this kind: there is never a ring, and every
// caller does the work itself, as it does on a Linux kernel without one.
#include "platform/io_ring.h"

namespace pagepack {

struct IoRing::Rings {};

IoRing::IoRing(std::unique_ptr<Rings> rings) : rings_(std::move(rings)) {}
IoRing::~IoRing() = default;

IoRing* IoRing::Shared() { return nullptr; }

std::unique_ptr<IoRing> IoRing::Create() { return nullptr; }

bool IoRing::Prefault(void*, size_t) { return false; }

bool IoRing::Write(int, const char*, size_t, uint64_t, Request*) {
  return false;
}

bool IoRing::StartWriteback(int, uint64_t, uint64_t) { return false; }

void IoRing::Poll() {}

void IoRing::Wait(Request*) {}

}  // namespace pagepack
