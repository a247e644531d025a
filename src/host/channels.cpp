// The parts of the byte channels that are the same on every platform: the
// piece-wise writing of one line and the test seam of the owner check.

#include "host/channels.h"

#include "host/channels_detail.h"
#include "host/host_testing.h"

#include <algorithm>
#include <utility>

namespace vemo {

namespace {
std::function<bool()>& ownerCheckSlot() {
  static std::function<bool()> check;
  return check;
}
}  // namespace

const std::function<bool()>& pipeOwnerCheckOverride() { return ownerCheckSlot(); }

void setPipeOwnerCheckForTesting(std::function<bool()> check) { ownerCheckSlot() = std::move(check); }

void PipeConnectionCloser::operator()(PipeConnection* connection) const { closePipeConnection(connection); }

bool writeLineInPieces(std::string_view message, const PieceWriter& write) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    const std::size_t piece = std::min(line.size() - done, writePieceBytes);
    const long long written = write(line.data() + done, piece);
    if (written < 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace vemo
