/*
 * Scans in table order: the first match wins, and the result points into the caller's table.
 */
#include "common/result_code_table.h"

namespace velkor::detail {

const ResultCodeInfo* FindResultCode(std::span<const ResultCodeInfo> table, int code) noexcept {
  for (const ResultCodeInfo& row : table) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace velkor::detail
