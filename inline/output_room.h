// Room for a copying pass's output ahead of its writing. The image pass
// makes a page several times larger (5 MB into 33 MB on the large
// benchmark page); growing its output by doubling would copy it at every
// step, and every fresh 4 KB page costs a fault at its first touch.
//
// The output starts with room for at most 1 MB; once that part shows how
// much the page grows, it is grown to the size the rest of the page
// projects. Its fresh memory is faulted in ahead of the writing by the
// kernel's workers (platform/io_ring.h), up to 16 MB ahead, so that room
// reserved on a projection costs no memory until the writing nears it.
// Neither changes a byte of the output: output_room_test.cc compares it
// with plain appends.
#ifndef PAGEPACK_INLINE_OUTPUT_ROOM_H_
#define PAGEPACK_INLINE_OUTPUT_ROOM_H_

#include <cstddef>
#include <string>

namespace pagepack {

// Has the fresh memory of an output faulted in ahead of the writing, by
// the kernel's workers, where the process has a ring; else does nothing.
class Prefaulter {
 public:
  // Called as `out` grows; `out` may have moved to a new buffer since.
  void Ahead(std::string& out);

 private:
  const char* data_ = nullptr;  // the buffer prefaulted, not owned
  size_t end_ = 0;              // where in it the prefaulting reached
};

// The room-making of one copying pass over a text of `total` bytes.
class OutputRoom {
 public:
  // Gives `out`, which is empty, its first room.
  OutputRoom(std::string& out, size_t total);

  // Called before more is appended to `out`, the output for the first
  // `consumed` bytes of the text: grows it to the projection when its room
  // runs low, and prefaults ahead.
  void Ahead(std::string& out, size_t consumed);

 private:
  size_t total_;
  Prefaulter prefaulter_;
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_OUTPUT_ROOM_H_
