// The capacity of a copying pass's output, reserved ahead of its writing.
// The image pass makes a page several times larger (5 MB into 33 MB on the
// large benchmark page, a 1 KB gallery page into 426 MB): grown by
// doubling, the output would be copied at every step, and the last copy
// holds the old buffer beside the new one.
//
// Earns (bench/README.md): peak RSS 480 against 799 MiB on the gallery of
// 8 x 40 MB images, and 1.05 to 1.23 on BM_Passes*/10.
//
// The output starts with capacity for at most 1 MB; once the first
// replacements show how much each match adds, it is reserved once for what
// the rest of the page projects, so that it is copied once, not at every
// doubling. Capacity reserved and never written costs address space only.
// Nothing here changes a byte of the output: output_capacity_test.cc
// compares it with plain appends.
#ifndef PAGEPACK_INLINE_OUTPUT_CAPACITY_H_
#define PAGEPACK_INLINE_OUTPUT_CAPACITY_H_

#include <cstddef>
#include <string>

namespace pagepack {

// The reservations of one copying pass over a text of `total` bytes holding
// `matches` matches.
class OutputCapacity {
 public:
  // Gives `out`, which is empty, its first capacity.
  OutputCapacity(std::string& out, size_t total, size_t matches);

  // Called before the replacement of the next match is appended to `out`,
  // the output for the first `consumed` bytes of the text: reserves what
  // the rest projects when the spare capacity runs low.
  void BeforeMatch(std::string& out, size_t consumed);

 private:
  size_t total_;
  size_t matches_;
  size_t done_ = 0;  // matches whose replacement is in `out`
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_OUTPUT_CAPACITY_H_
