/*
 * Rebuilds one stored file generation through the shared file-restore manager and collects it in a
 * string. The order of calls matters: AddRequest is repeated with the same key until the state is
 * ready, PrepareDownload then gives the announced size, ReadData is called at growing offsets, and
 * EndDownload closes the download.
 */
#include "activity/vdractivity/vdrstoredconfig.h"

#include <algorithm>
#include <vector>

#include "activity/vdractivity/vdrclock.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"

namespace vdrstoredconfig {
namespace {

constexpr uint32_t kReadPiece = 65536;

uint32_t KeyBytes(int32_t nType, const std::string* pKey)
{
    if (pKey == nullptr)
        return 0;
    // The smallest of the three keeps the manager inside the string and its own key limit: a type
    // length of 32 with a 16-byte string gives at most 16.
    return static_cast<uint32_t>(std::min({VUVKeyLength(nType), pKey->size(), kFileRestoreKeyLength}));
}

const unsigned char* KeyData(const std::string* pKey)
{
    // Points into the caller's string, which must stay unchanged during the call; a null pointer
    // goes with the length 0 from KeyBytes.
    return pKey != nullptr ? reinterpret_cast<const unsigned char*>(pKey->data()) : nullptr;
}

}  // namespace
}  // namespace vdrstoredconfig

using namespace vdrstoredconfig;

int64_t ReadVDRStoredContent(const FileRestoreKey& key, const VDRStoredKeys& keys, IVDRClock& clock,
                             const std::function<bool()>& isStopped, std::string& sBytes, CApiError& error)
{
    sBytes.clear();
    int64_t nState = SFileRestoreRequest::STATE_QUEUED;
    // The preparation runs on the manager's workers: wait until it is
    // ready, one second between polls.
    for (int nPoll = 0;; ++nPoll) {
        double dProgress = 0;
        if (!g_FileRestoreManager.AddRequest(key, 1000, 8, keys.nAccountKeyType,
                                             KeyBytes(keys.nAccountKeyType, keys.pAccountKey), KeyData(keys.pAccountKey),
                                             keys.nClientKeyType, KeyBytes(keys.nClientKeyType, keys.pClientKey),
                                             KeyData(keys.pClientKey), nState, dProgress, error) ||
            nState == SFileRestoreRequest::STATE_FAILED)
            return -1;
        if (nState == SFileRestoreRequest::STATE_READY)
            break;
        // nPoll equals the pauses already made, so up to 3600 are spent. Readiness is tested
        // first, so content that is ready is still read when a stop is pending.
        if (nPoll >= kVDRConfigPreparePolls || (isStopped && isStopped()))
            return -1;
        clock.SleepSeconds(1);
    }
    double dSize = 0;
    if (!g_FileRestoreManager.PrepareDownload(key, dSize, error) || dSize < 0)
        return -1;
    const int64_t nLimit = static_cast<int64_t>(dSize) + kVDRConfigReadSlack;
    std::vector<char> piece(kReadPiece);
    int64_t nOffset = 0;
    bool bOk = true;
    for (;;) {
        CApiError readError;
        const int nRead =
            g_FileRestoreManager.ReadData(key, piece.data(), kReadPiece, readError, static_cast<double>(nOffset));
        // Tested before nRead, so that a failed read is not taken for the end of the content.
        if (readError.m_nNumber != 0) {
            error = readError;
            bOk = false;
            break;
        }
        if (nRead <= 0)
            break;
        // Tested before the append: with 5000 bytes announced, up to 6000 are accepted. This way
        // out sets no error.
        if (nOffset + nRead > nLimit) {
            bOk = false;
            break;
        }
        sBytes.append(piece.data(), static_cast<size_t>(nRead));
        nOffset += nRead;
    }
    // A separate error object keeps the read's error from being overwritten by the closing call.
    CApiError ignored;
    g_FileRestoreManager.EndDownload(key, ignored);
    if (!bOk) {
        sBytes.clear();
        return -1;
    }
    return static_cast<int64_t>(sBytes.size());
}
