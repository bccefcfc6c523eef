// A component's result codes as data: each code's constant, number and meaning come from one
// list, so the constants, the table a host reads (README, `velkorftp.describe`) and the
// describe entry point cannot drift apart.
//
//   #define VELKOR_MY_CODES(X) X(kOk, 0, "success") X(kBroken, 101, "it broke")
//   VELKOR_DEFINE_RESULT_CODES(VELKOR_MY_CODES)   // inline constexpr int kOk = 0; ...
//   inline constexpr ResultCodeInfo kMyCodes[] = {VELKOR_MY_CODES(VELKOR_RESULT_CODE_ROW)};
#pragma once

#include <span>

namespace velkor::detail {

struct ResultCodeInfo {
  int code;
  const char* name;     // the constant's name, "kConnectFailed"
  const char* meaning;  // for people
};

// The row of `code` in `table`, or null.
const ResultCodeInfo* FindResultCode(std::span<const ResultCodeInfo> table, int code) noexcept;

}  // namespace velkor::detail

#define VELKOR_RESULT_CODE_CONSTANT(name, value, meaning) inline constexpr int name = value;
#define VELKOR_RESULT_CODE_ROW(name, value, meaning) \
  ::velkor::detail::ResultCodeInfo{value, #name, meaning},
#define VELKOR_DEFINE_RESULT_CODES(LIST) LIST(VELKOR_RESULT_CODE_CONSTANT)
