// The director's node administration: nodes added to and removed from the
// node-list file.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "cluster/clustermanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"
#include "util/localdate.h"

namespace {

constexpr int32_t kNodeAdminErrorType = 0x301;
constexpr int32_t kNodeFileErrorType = 0x307;
constexpr int kClusterEventNodeList = 13;

bool ReadWholeFile(const std::string& sPath, std::string& sText, CApiError& error)
{
    // Cleared so that a value left by some earlier call is not reported as the cause; if the
    // stream fails without setting errno, EIO stands in.
    errno = 0;
    std::ifstream file(sPath, std::ios::binary);
    std::ostringstream text;
    if (file)
        text << file.rdbuf();
    // Only the file's own state is tested. Copying an empty file sets the fail bit on the text
    // stream, not on the file, so an empty node list reads successfully as empty text.
    if (!file || file.bad()) {
        const int nError = errno != 0 ? errno : EIO;
        error.SetError(nError, std::strerror(nError), kNodeFileErrorType);
        error.AddErrorText(sPath.c_str());
        return false;
    }
    sText = text.str();
    return true;
}

} // namespace

void CClusterManager::SetClock(std::function<time_t()> clock)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Clock = std::move(clock);
}

std::string CClusterManager::NowText() const
{
    // The clock is copied under the lock and called after its release, so a clock function that is
    // slow or itself needs m_Lock does not block the manager.
    std::function<time_t()> clock;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        clock = m_Clock;
    }
    const time_t tNow = clock ? clock() : time(nullptr);
    std::string sDate;
    FormatLocalizedDate(sDate, static_cast<int64_t>(tNow), DATE_STYLE_DATETIME);
    return sDate;
}

// Reads the file, lets edit change its lines in memory, and writes the result back. When edit
// returns false nothing is written, and edit is then expected to have filled the error.
bool CClusterManager::RewriteNodeList(
    const std::function<bool(std::vector<std::string>&, CApiError&)>& edit, CApiError& error)
{
    const std::string sPath = GetNodeListPath();
    if (sPath.empty()) {
        SetKeyError(error, kNodeAdminErrorType, "QVERR_N1_CONFIG_FILE_MISSING");
        return false;
    }
    // Held from the read to the write: otherwise two edits at once could start from the same text,
    // and the later write would drop the earlier change.
    std::lock_guard<std::mutex> writer(m_NodeListWriteLock);
    std::string sText;
    if (!ReadWholeFile(sPath, sText, error))
        return false;
    std::vector<std::string> lines = SplitNodeListLines(sText);
    if (!edit(lines, error))
        return false;
    const std::string sNew = JoinNodeListLines(lines);
    if (!WriteFileReplacing(sPath.c_str(), sNew.data(), static_cast<uint32_t>(sNew.size()), error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

bool CClusterManager::AddNode(const std::string& sHost, int nPort, CApiError& error)
{
    if (!IsValidNodeHost(sHost) || nPort < 1 || nPort > 65535) {
        SetKeyError(error, kNodeAdminErrorType, "QVERR_N1_INVALID_NODE_ADDRESS");
        return false;
    }
    std::vector<int64_t> connected;
    if (!GetConnectedNodeIds(connected, error))
        return false;
    // Adding needs at least half of the configured nodes, rounded up, among the connected ids: 2
    // for a count of 4, 3 for a count of 5.
    if (connected.size() < (GetNodeCount() + 1) / 2) {
        SetKeyError(error, kNodeAdminErrorType, "QVERR_N1_CONNECTIONS_TOO_FEW_ADD_NODE");
        return false;
    }
    const std::string sLine = AddedNodeLine(sHost, nPort, NowText());
    auto append = [&sLine](std::vector<std::string>& lines, CApiError&) {
        lines.push_back(sLine);
        return true;
    };
    // The order matters: the file is written, then this node reloads it, and the others are
    // notified only after both succeeded.
    if (!RewriteNodeList(append, error) || !ReloadNodeList(error))
        return false;
    BroadcastClusterEvent(kClusterEventNodeList, "AddNode");
    return true;
}

bool CClusterManager::DelNode(int nNode, CApiError& error)
{
    std::vector<int64_t> live;
    if (!GetConnectedNodeIds(live, error))
        return false;
    // Adding this node's own id protects it from deletion and also makes the loop run at least
    // once, so an nNode below 1 is refused even with no other node connected.
    live.push_back(GetClusterID());
    for (int64_t nId : live) {
        // The edit below strikes node nNode and those after it, so every live id must be smaller.
        // With 1, 2 and 4 live, 5 is accepted, while 3 is refused because of node 4.
        if (nNode < 1 || nId >= nNode) {
            SetKeyError(error, kNodeAdminErrorType, "QVERR_N1_ACTIVE_DEL_NODE");
            return false;
        }
    }
    // Taken once before the edit, so all lines struck by one call carry the same date.
    const std::string sDate = NowText();
    auto comment = [nNode, &sDate](std::vector<std::string>& lines, CApiError&) {
        int nNumber = 0;
        for (std::string& sLine : lines) {
            NodeEntry node;
            // The number advances only for lines that parse as a node; the others are kept as they
            // are and do not shift the count. If nNode lies beyond the last node, no line changes
            // and the call still succeeds.
            if (ParseNodeLine(sLine, node) && ++nNumber >= nNode)
                sLine = DeletedNodeLine(sLine, sDate);
        }
        return true;
    };
    if (!RewriteNodeList(comment, error) || !ReloadNodeList(error))
        return false;
    BroadcastClusterEvent(kClusterEventNodeList, "DelNode");
    return true;
}
