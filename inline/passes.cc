#include "inline/passes.h"

namespace pagepack {

void ApplyPass(const Pass& pass, const Pattern& pattern,
               const PassContext& context, std::string& page,
               std::string& scratch) {
  auto callback = [&context, &pass](const GroupList& groups, std::string& out) {
    pass.callback(context, groups, out);
  };
  if (pass.in_place) {
    ReplaceAllStringSubmatchFuncInPlace(pattern, page, callback);
    return;
  }
  ReplaceAllStringSubmatchFunc(pattern, page, callback, scratch);
  page.swap(scratch);
}

}  // namespace pagepack
