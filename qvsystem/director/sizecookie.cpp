// Size cookies: issuing and checking them against the director's size list.
#include "qvsystem/director/sizecookie.h"

#include <atomic>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsize.h"

namespace {

// Four bytes of time and eight of stored size. Issuing and checking both rely on this layout, so a
// change to one must be matched in the other.
constexpr size_t kCookieBytes = 12;
constexpr int32_t kCookieErrorType = 0x301;

// Each operation loads the pointer once and works with that copy, so an exchange meanwhile cannot
// switch coders halfway through.
std::atomic<ISizeCookieCoder*> g_pSizeCookieCoder{nullptr};

// The client's view of the set is stale: it must synchronise first.
void SetNotInSync(CApiError& error, int32_t nLine)
{
    // The four refusals of CheckBackupSizeCookie give the same key and text; only the line number
    // in the checkpoint text tells them apart.
    SetKeyError(error, kCookieErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
    error.AddErrorText("SYNC Size");
    AddCheckpointText(error, "sizecookie", nLine);
}

// Whether the recorded size lies more than 30 % below the cookie's.
bool FellMoreThan30Percent(int64_t nRecorded, int64_t nCookie)
{
    // Compares in whole numbers, without rounding: against a cookie of 100, a recorded 70 passes
    // (700 < 700 is false) and 69 does not (690 < 700). The 128-bit products cannot overflow for
    // any 64-bit sizes.
    return static_cast<__int128>(nRecorded) * 10 < static_cast<__int128>(nCookie) * 7;
}

} // namespace

ISizeCookieCoder* SetSizeCookieCoder(ISizeCookieCoder* pCoder)
{
    return g_pSizeCookieCoder.exchange(pCoder);
}

bool IssueBackupSizeCookie(BackupSize& sizes, int64_t nClientId, int64_t nSetId, int64_t nNow,
                           std::string& sCookie, CApiError& error)
{
    sCookie.clear();
    ISizeCookieCoder* pCoder = g_pSizeCookieCoder.load();
    BackupSizeRecord set;
    if (pCoder == nullptr || !sizes.FindSet(nClientId, nSetId, set))
        return true;
    unsigned char bytes[kCookieBytes];
    const uint32_t nTime = static_cast<uint32_t>(nNow);
    const uint64_t nStored = static_cast<uint64_t>(set.nStored);
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(nTime >> (8 * i));
    for (size_t i = 0; i < 8; ++i)
        bytes[4 + i] = static_cast<unsigned char>(nStored >> (8 * i));
    if (!pCoder->Encode(bytes, sizeof bytes, sCookie, error)) {
        sCookie.clear();
        return false;
    }
    // Recorded only once the encoding has succeeded, so the list never remembers a cookie the
    // client did not get.
    sizes.RecordCookie(nClientId, nSetId, nNow, set.nStored);
    return true;
}

bool CheckBackupSizeCookie(BackupSize& sizes, int64_t nClientId, int64_t nSetId, const std::string& sCookie,
                           CApiError& error)
{
    if (sCookie.size() >= kShortestSizeCookie) {
        ISizeCookieCoder* pCoder = g_pSizeCookieCoder.load();
        // The spare byte lets a 13-byte result show up as a wrong length instead of passing for a
        // cookie.
        unsigned char bytes[kCookieBytes + 1] = {};
        size_t nLength = sizeof bytes;
        CApiError decodeError;
        if (pCoder == nullptr || !pCoder->Decode(sCookie, bytes, nLength, decodeError) || nLength != kCookieBytes) {
            SetNotInSync(error, __LINE__);
            return false;
        }
        // Tested before the sizes, so a marked set is refused even if its recorded size has since
        // grown back.
        if (sizes.IsOutOfStep(nClientId, nSetId)) {
            SetNotInSync(error, __LINE__);
            return false;
        }
        // Rebuilds the size from bytes 4 to 11, least significant first; the time in bytes 0 to 3
        // takes no part in the check.
        uint64_t nBits = 0;
        for (size_t i = 0; i < 8; ++i)
            nBits |= static_cast<uint64_t>(bytes[4 + i]) << (8 * i);
        const int64_t nCookieStored = static_cast<int64_t>(nBits);
        BackupSizeRecord set;
        if (!sizes.FindSet(nClientId, nSetId, set)) {
            // A cookie of exactly 1073741824 still passes; one more is refused.
            if (nCookieStored > kUnknownSetCookieLimit) {
                SetNotInSync(error, __LINE__);
                return false;
            }
        } else if (FellMoreThan30Percent(set.nStored, nCookieStored)) {
            sizes.MarkOutOfStep(nClientId, nSetId);
            SetNotInSync(error, __LINE__);
            return false;
        }
    }
    error.Clear();
    return true;
}
