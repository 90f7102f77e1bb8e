// The size accounting store's operations: validation, the changes of sets
// and clients, the reads, and the store's life (Initialize, Shutdown).
#include "qvsystem/director/backupsize.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/directorservices.h"

namespace {

// Type of the invalid-size error: an error (class 3) of the size category.
constexpr int32_t kInvalidSizeType = 0x301;

// INT64_MIN has no positive counterpart and llabs would overflow on it, so it is mapped to the
// largest value instead.
int64_t Magnitude(int64_t nValue)
{
    return nValue == INT64_MIN ? INT64_MAX : std::llabs(nValue);
}

} // namespace

// The members are destroyed as soon as this body ends, so a library size calculation still running
// has to be waited for here.
BackupSize::~BackupSize()
{
    WaitForLibSizeCalculation();
}

int64_t BackupSize::Now() const
{
    return m_pfnNow != nullptr ? m_pfnNow() : static_cast<int64_t>(std::time(nullptr));
}

// With bNegativesAllowed the sizes are judged by magnitude, so a change of -500 is held to the
// same limits as 500. The parameters are overwritten with the magnitudes, which means the error
// shows 500 and not -500. Negative ids are refused in either mode.
bool BackupSize::CheckSizes(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected,
                            const char* pszFile, int nLine, CApiError& error, bool bNegativesAllowed) const
{
    if (bNegativesAllowed) {
        nStored = Magnitude(nStored);
        nProtected = Magnitude(nProtected);
    }
    // Both upper limits are inclusive. The stored limit is atomic, so this check needs no mutex
    // and may see a new limit from SetMaxStoredSize at any moment.
    if (nBoxId >= 0 && nReqId >= 0 && nStored >= 0 && nStored <= m_nMaxStoredSize.load() && nProtected >= 0 &&
        nProtected <= kMaxProtectedSize)
        return true;
    SetKeyError(error, kInvalidSizeType, "QVERR_INVALID_BACKUP_SIZE", static_cast<int32_t>(nBoxId),
                static_cast<int32_t>(nReqId), nProtected, nStored);
    AddCheckpointText(error, pszFile != nullptr ? pszFile : "", nLine);
    return false;
}

void BackupSize::LogError(const CApiError& error)
{
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ReportError(error, "");
}

// Returns what UpdateClientAdminState reports, or false without director services. Logging depends
// on that result, so a set whose rescan is already requested does not fill the log with one error
// per bad change. With bLogWhenNew false the caller can use the return value to decide.
bool BackupSize::RequestRescan(int64_t nBoxId, int64_t nReqId, const CApiError& error, bool bLogWhenNew)
{
    IDirectorServices* pServices = GetDirectorServices();
    if (pServices == nullptr)
        return false;
    const bool bNew = pServices->UpdateClientAdminState(kRescanMode, kRescanFlag, nBoxId, nReqId, true);
    if (bNew && bLogWhenNew)
        pServices->ReportError(error, "");
    return bNew;
}

// Turns a refused size into a rescan request; the caller then returns without touching the
// records. The callers run this before taking m_Mutex, so the director services are not called
// under it from here.
bool BackupSize::CheckChange(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected,
                             const char* pszFile, int nLine, bool bNegativesAllowed)
{
    CApiError error;
    if (CheckSizes(nBoxId, nReqId, nStored, nProtected, pszFile, nLine, error, bNegativesAllowed))
        return true;
    RequestRescan(nBoxId, nReqId, error, true);
    return false;
}

// Books the same change on the set and on its client so that both pending sums move together: +500
// followed by -200 leaves 300 more in each. Missing records are created by the map access. The
// caller holds m_Mutex.
void BackupSize::ApplyDelta(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected)
{
    SetSizeRecord& set = m_Sets[SetKey(nBoxId, nReqId)];
    set.nPendingStored += nStored;
    set.nPendingProtected += nProtected;
    set.nFlags |= SetSizeRecord::kChanged;
    ClientSizeRecord& client = m_Clients[nBoxId];
    client.nPendingStored += nStored;
    client.nPendingProtected += nProtected;
    client.nFlags |= ClientSizeRecord::kChanged;
}

void BackupSize::ApplySizes(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected)
{
    SetSizeRecord& set = m_Sets[SetKey(nBoxId, nReqId)];
    // The new size replaces earlier pending changes instead of adding to them: with nStored 100
    // and 20 pending, setting 130 makes the pending part 30.
    set.nPendingStored = nStored - set.nStored;
    set.nPendingProtected = nProtected - set.nProtected;
    set.nFlags |= SetSizeRecord::kChanged;
    int64_t nSumStored = 0;
    int64_t nSumProtected = 0;
    // Keys sort by client and then by request, so the lower bound at INT64_MIN is the client's
    // first set and the walk ends at the next client. The set was updated above, so its new size
    // is in the sums.
    for (auto it = m_Sets.lower_bound(SetKey(nBoxId, INT64_MIN)); it != m_Sets.end() && it->first.first == nBoxId;
         ++it) {
        nSumStored += it->second.CurrentStored();
        nSumProtected += it->second.CurrentProtected();
    }
    ClientSizeRecord& client = m_Clients[nBoxId];
    // The client's pending part is derived from the sum over its sets, not from this one change,
    // which also evens out any earlier difference between the two.
    client.nPendingStored = nSumStored - client.nStored;
    client.nPendingProtected = nSumProtected - client.nProtected;
    client.nFlags |= ClientSizeRecord::kChanged;
}

// Keeps the records and marks them instead of erasing them. FindSet treats a set with kRemove as
// absent from then on.
void BackupSize::MarkClientDeleted(int64_t nBoxId)
{
    for (auto it = m_Sets.lower_bound(SetKey(nBoxId, INT64_MIN)); it != m_Sets.end() && it->first.first == nBoxId;
         ++it) {
        SetSizeRecord& set = it->second;
        set.nFlags |= SetSizeRecord::kChanged | SetSizeRecord::kRemove;
        // Cancels the stored part exactly: 100 stored gets -100 pending, and whatever was pending
        // before is dropped.
        set.nPendingStored = -set.nStored;
        set.nPendingProtected = -set.nProtected;
    }
    ClientSizeRecord& client = m_Clients[nBoxId];
    client.nFlags |= ClientSizeRecord::kChanged;
    client.nPendingStored = -client.nStored;
    client.nPendingProtected = -client.nProtected;
    // Native sizes have no pending part, so the value is overwritten directly.
    client.nNative = 0;
    LibSizeOf(nBoxId) = 0;
}

// Adds up the client's sets afresh, so the set's own nNative has to be stored before the call. The
// caller holds m_Mutex.
void BackupSize::SumNative(int64_t nBoxId)
{
    int64_t nSum = 0;
    for (auto it = m_Sets.lower_bound(SetKey(nBoxId, INT64_MIN)); it != m_Sets.end() && it->first.first == nBoxId;
         ++it)
        nSum += it->second.nNative;
    m_Clients[nBoxId].nNative = nSum;
}

// A negative size is accepted and lowers the totals, just as SubBackupSize would with the positive
// value.
void BackupSize::AddBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected,
                               const char* pszFile, int nLine)
{
    if (!CheckChange(nBoxId, nReqId, nStored, nProtected, pszFile, nLine, true))
        return;
    std::lock_guard<std::mutex> guard(m_Mutex);
    // After a failed load the change is also handed to CarryDelta; the records in memory take it
    // in both cases. SubBackupSize, SetBackupSize and DelBackupSize follow the same pattern.
    if (!Load())
        CarryDelta(nBoxId, nReqId, nStored, nProtected);
    ApplyDelta(nBoxId, nReqId, nStored, nProtected);
}

void BackupSize::SubBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected,
                               const char* pszFile, int nLine)
{
    if (!CheckChange(nBoxId, nReqId, nStored, nProtected, pszFile, nLine, true))
        return;
    std::lock_guard<std::mutex> guard(m_Mutex);
    // CarryDelta and ApplyDelta must get the same signs, so the values are negated for both.
    // Subtracting -300 therefore adds 300.
    if (!Load())
        CarryDelta(nBoxId, nReqId, -nStored, -nProtected);
    ApplyDelta(nBoxId, nReqId, -nStored, -nProtected);
}

// Takes absolute sizes, not changes, so negative values are refused here.
void BackupSize::SetBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected,
                               const char* pszFile, int nLine)
{
    if (!CheckChange(nBoxId, nReqId, nStored, nProtected, pszFile, nLine, false))
        return;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!Load())
            CarrySizes(nBoxId, nReqId, nStored, nProtected);
        ApplySizes(nBoxId, nReqId, nStored, nProtected);
    }
    // Called after the inner scope has released m_Mutex. Every call of UpdateBackupSize in this
    // code is made without the mutex; keep it that way.
    UpdateBackupSize();
}

// Sets the native size alone, with no limit check and no rescan request. Only the client record is
// flagged as changed, and UpdateBackupSize is not called, so the change stays in memory until a
// later update.
void BackupSize::SetBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nNative)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();
    m_Sets[SetKey(nBoxId, nReqId)].nNative = nNative;
    SumNative(nBoxId);
    m_Clients[nBoxId].nFlags |= ClientSizeRecord::kChanged;
}

void BackupSize::DelBackupSize(int64_t nBoxId)
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!Load())
            CarryDeletion(nBoxId);
        // Runs even when the client is unknown; the map access then creates a client record
        // holding zeros.
        MarkClientDeleted(nBoxId);
    }
    UpdateBackupSize();
}

int64_t BackupSize::GetStoredSize()
{
    int64_t nStored = 0, nProtected = 0, nNative = 0;
    return GetSizeInfo(nStored, nProtected, nNative);
}

// The stored total starts from the public library size. The per-client library sizes that
// GetBoxSize adds are not included, so this total need not equal the sum over all clients.
int64_t BackupSize::GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();
    nStored = m_nPublicLibSize;
    nProtected = 0;
    nNative = 0;
    for (const auto& [nBoxId, client] : m_Clients) {
        nStored += client.CurrentStored();
        nProtected += client.CurrentProtected();
        nNative += client.nNative;
    }
    return nStored;
}

void BackupSize::GetBoxSize(int64_t nBoxId, int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();
    // Looks up with find because operator[] would create a record for each unknown client asked
    // about. Such a client reports zeros.
    const auto it = m_Clients.find(nBoxId);
    if (it == m_Clients.end()) {
        nStored = nProtected = nNative = 0;
        return;
    }
    nStored = it->second.CurrentStored() + LibSizeOf(nBoxId);
    nProtected = it->second.CurrentProtected();
    nNative = it->second.nNative;
}

int64_t BackupSize::GetSetQVSize(int64_t nBoxId, int64_t nReqId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();
    const auto it = m_Sets.find(SetKey(nBoxId, nReqId));
    // A result of 0 means either an empty set or an unknown one; FindSet tells them apart. The
    // result of Load is not checked, so after a failure the answer comes from what is in memory.
    return it == m_Sets.end() ? 0 : it->second.CurrentStored();
}

int64_t BackupSize::GetSetProtSize(int64_t nBoxId, int64_t nReqId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();
    const auto it = m_Sets.find(SetKey(nBoxId, nReqId));
    return it == m_Sets.end() ? 0 : it->second.CurrentProtected();
}

int64_t BackupSize::GetSetNativeSize(int64_t nBoxId, int64_t nReqId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();
    const auto it = m_Sets.find(SetKey(nBoxId, nReqId));
    return it == m_Sets.end() ? 0 : it->second.nNative;
}


void BackupSize::SetMaxStoredSize(int64_t nBytes)
{
    // Values below kSmallestMaxStoredSize, zero and negatives included, are raised to it, so a bad
    // setting cannot make CheckSizes refuse everything.
    m_nMaxStoredSize.store(nBytes < kSmallestMaxStoredSize ? kSmallestMaxStoredSize : nBytes);
}

// Drops all records, including changes still pending, before loading again. A failed load is not
// reported from here; IsLoaded shows the state afterwards.
void BackupSize::Initialize()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bLoaded = false;
    m_Clients.clear();
    m_Sets.clear();
    Load();
}

void BackupSize::Shutdown()
{
    // Comes before Unload so that pending changes are handled while the records are still there.
    UpdateBackupSize();
    // No query of the library calculation outlives the stop of the
    // program's database manager.
    WaitForLibSizeCalculation();
    std::lock_guard<std::mutex> guard(m_Mutex);
    Unload();
}

// Updates and unloads as Shutdown does, but without waiting for the library size calculation. The
// store stays usable, since the next read or change calls Load again.
void BackupSize::InvalidateInternalCustomerList()
{
    UpdateBackupSize();
    std::lock_guard<std::mutex> guard(m_Mutex);
    Unload();
}

// Does not call Load, so asking has no effect on the state.
bool BackupSize::IsLoaded()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_bLoaded;
}

// On false, out is left untouched, so the caller must not read it.
bool BackupSize::FindSet(int64_t nBoxId, int64_t nReqId, BackupSizeRecord& out)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();
    const auto it = m_Sets.find(SetKey(nBoxId, nReqId));
    if (it == m_Sets.end() || (it->second.nFlags & SetSizeRecord::kRemove) != 0)
        return false;
    out.nStored = it->second.CurrentStored();
    out.nProtected = it->second.CurrentProtected();
    out.nNative = it->second.nNative;
    return true;
}

void BackupSize::RecordCookie(int64_t nBoxId, int64_t nReqId, int64_t nTime, int64_t nStored)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Load is not called here, so a cookie for a set that is not in memory is silently dropped.
    // Recording one also ends the set's out-of-step mark.
    if (m_Sets.count(SetKey(nBoxId, nReqId)) != 0) {
        m_Cookies[SetKey(nBoxId, nReqId)] = {nTime, nStored};
        m_OutOfStep.erase(SetKey(nBoxId, nReqId));
    }
}

// The mark stays until RecordCookie clears it. A set that is not in memory cannot be marked.
void BackupSize::MarkOutOfStep(int64_t nBoxId, int64_t nReqId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Sets.count(SetKey(nBoxId, nReqId)) != 0)
        m_OutOfStep.insert(SetKey(nBoxId, nReqId));
}

bool BackupSize::IsOutOfStep(int64_t nBoxId, int64_t nReqId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_OutOfStep.count(SetKey(nBoxId, nReqId)) != 0;
}

std::pair<int64_t, int64_t> BackupSize::GetCookie(int64_t nBoxId, int64_t nReqId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_Cookies.find(SetKey(nBoxId, nReqId));
    // A cookie can remain after its set has left m_Sets, so the set is checked too and {0, 0}
    // stands for no cookie.
    if (it == m_Cookies.end() || m_Sets.count(it->first) == 0)
        return {0, 0};
    return it->second;
}
