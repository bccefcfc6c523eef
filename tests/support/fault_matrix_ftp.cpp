/*
 * Turns one scripted step of an FTP peer into the same step with a fault in its reply. The
 * expected request stays as it is, so the faulty peer still waits for the same command and differs
 * only in what it does next.
 */
#include "support/fault_matrix_ftp.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace velkor::test {
namespace {

constexpr int kSlowReplyDripMs = 50;

}  // namespace

std::vector<PeerStep> FaultyReply(const PeerStep& normal, Fault fault, const MatrixSettings& ms) {
  // The reply code is kept so that the huge and the slow reply begin like the normal one.
  const std::string code = normal.reply.substr(0, 3);
  switch (fault) {
    case Fault::kSilent: return {{normal.expect, "", PeerAction::kStaySilent}};
    case Fault::kClose: return {{normal.expect, "", PeerAction::kClose}};
    case Fault::kReset: return {{normal.expect, "", PeerAction::kReset}};
    case Fault::kGarbage: return {{normal.expect, "\x16\x03 not a reply \xff\r\n"}};
    case Fault::kHugeLine:
      return {{normal.expect, code + " " + std::string(std::size_t{1} << 20, 'x') + "\r\n"}};
    case Fault::kSlow: {
      // The whole reply would outlast the cell's limit; only the reply's deadline ends the wait.
      const auto bytes = SlowAnswerLasts(ms, 1) / std::chrono::milliseconds(kSlowReplyDripMs);
      PeerStep slow{normal.expect,
                    code + " " + std::string(static_cast<std::size_t>(bytes), 'y') + "\r\n"};
      slow.dripMs = kSlowReplyDripMs;
      return {slow};
    }
  }
  return {normal};
}

}  // namespace velkor::test
