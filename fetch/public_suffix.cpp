/*
 * Loads libpsl's latest list once, in a static, and falls back to the built-in list otherwise.
 */
#include "fetch/public_suffix.h"

namespace tovren {

const psl_ctx_t* PublicSuffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace tovren
