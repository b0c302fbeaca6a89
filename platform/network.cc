/*
 * Turns a byte count into the largest binary unit that divides it exactly, or into plain bytes
 * when none does.
 */
#include "platform/network.h"

#include <string>

namespace pagepack {

std::string SizeLimitText(uint64_t bytes) {
  struct Unit {
    int shift;
    const char* name;
  };
  for (const Unit unit :
       {Unit{30, " GiB"}, Unit{20, " MiB"}, Unit{10, " KiB"}}) {
    // 1536 is not a whole number of KiB, so it reads "1536 bytes".
    if (bytes >= (uint64_t{1} << unit.shift) &&
        bytes % (uint64_t{1} << unit.shift) == 0) {
      return std::to_string(bytes >> unit.shift) + unit.name;
    }
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace pagepack
