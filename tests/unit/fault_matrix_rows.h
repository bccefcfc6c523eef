// The rows each component adds to the fault matrix (one file per component).
#pragma once

#include <vector>

#include "support/fault_matrix.h"

namespace velkor::test {

std::vector<MatrixRow> DirirMatrixRows();
std::vector<MatrixRow> ProxyMatrixRows();
std::vector<MatrixRow> SiteToSiteMatrixRows();

}  // namespace velkor::test
