// Operations catch at their own boundary: a failure raised inside becomes the operation's code.
#pragma once

#include <utility>

namespace velkor::detail {

template <class Result, class Body>
Result Guarded(Result onFailure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace velkor::detail
