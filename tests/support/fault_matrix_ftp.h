// The fault matrix's faults on an FTP control reply, for the rows whose peer is the scripted FTP
// server (DIRIR and DIRIRSiteToSite).
#pragma once

#include <vector>

#include "support/fault_matrix.h"
#include "support/scripted_ftp_peer.h"

namespace velkor::test {

// What `normal` (a request and its reply) becomes when its reply has `fault`.
std::vector<PeerStep> FaultyReply(const PeerStep& normal, Fault fault, const MatrixSettings& ms);

}  // namespace velkor::test
