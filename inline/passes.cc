#include "inline/passes.h"

namespace pagepack {
namespace {

// The pass's callback bound to the run's context.
PassCallback Bound(const Pass& pass, const PassContext& context) {
  return [&context, &pass](const GroupList& groups, std::string& out) {
    pass.callback(context, groups, out);
  };
}

}  // namespace

void ApplyPass(const Pass& pass, const Pattern& pattern,
               const PassContext& context, std::string& page,
               std::string& scratch) {
  const PassCallback callback = Bound(pass, context);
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
  ReplaceAllStringSubmatchFuncToSink(pattern, page, Bound(pass, context), sink);
}

}  // namespace pagepack
