/*
 * Is walks the cause chain, matching a kind by the sentinel's address.
 */
#include "base/error.hpp"

namespace tw {

bool Error::Is(const Sentinel& kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == &kind) return true;
  }
  return false;
}

}  // namespace tw
