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

void StreamPass(const Pass& pass, const Pattern& pattern,
                const PassContext& context, std::string_view page,
                const std::function<void(std::string_view)>& sink) {
  ReplaceAllStringSubmatchFuncToSink(
      pattern, page,
      [&context, &pass](const GroupList& groups, std::string& out) {
        pass.callback(context, groups, out);
      },
      sink);
}

}  // namespace pagepack
