// The local director.
#include "qvsystem/director/director.h"

#include <atomic>
#include <limits>
#include <utility>

#include "ombrixapi/apierror.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/director/remotedirector.h"

// The local director is made first, then the remote one (one unit: in this
// order), and they are destroyed in reverse at exit.
CLocalQvDirector g_LocalQvDirector;
CRemoteDirector g_RemoteQvDirector;
DirectorSelection g_DirectorSelection;

namespace {

std::atomic<StorageLockedProbe> g_pfnStorageLocked{nullptr};

} // namespace

void SetStorageLockedProbe(StorageLockedProbe pfnProbe)
{
    g_pfnStorageLocked.store(pfnProbe);
}

CQvDirector& GetQvDirector()
{
    if (g_DirectorSelection.IsLocal())
        return g_LocalQvDirector;
    return g_RemoteQvDirector;
}

// ---------------------------------------------------------------------------
// named locks

bool CBackupSetLockTable::Lock(const std::string& sName, int64_t nLockId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Held.emplace(sName, nLockId).second;
}

bool CBackupSetLockTable::Unlock(int64_t nLockId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (auto it = m_Held.begin(); it != m_Held.end(); ++it) {
        if (it->second == nLockId) {
            m_Held.erase(it);
            return true;
        }
    }
    return false;
}

bool CBackupSetLockTable::IsHeld(const std::string& sName)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Held.count(sName) != 0;
}

CBackupSetLock::CBackupSetLock(int64_t nLockId, std::string sName, std::shared_ptr<CBackupSetLockTable> pTable)
    : m_nLockId(nLockId), m_sName(std::move(sName)), m_pTable(std::move(pTable))
{
}

CBackupSetLock::~CBackupSetLock()
{
    m_pTable->Unlock(m_nLockId);
}

// ---------------------------------------------------------------------------
// the local director

CLocalQvDirector::CLocalQvDirector() : m_pLocks(std::make_shared<CBackupSetLockTable>()) {}

std::shared_ptr<CBackupSetLock> CLocalQvDirector::LockBackupSet(const std::string& sName)
{
    const int64_t nLockId = getNextSysID(kLockIds);
    if (!m_pLocks->Lock(sName, nLockId))
        return nullptr;
    return std::make_shared<CBackupSetLock>(nLockId, sName, m_pLocks);
}

void CLocalQvDirector::UnlockBackupSet(int64_t nLockId, int32_t /*nReserved1*/, int32_t /*nReserved2*/)
{
    m_pLocks->Unlock(nLockId);
}

void CLocalQvDirector::AttachLockPriorities(ILockPriorities* pPriorities)
{
    m_pLockPriorities.store(pPriorities);
}

void CLocalQvDirector::InvalidateLockPriorities()
{
    if (ILockPriorities* pPriorities = m_pLockPriorities.load())
        pPriorities->Invalidate();
}

bool CLocalQvDirector::getSystemActivitiesEnabled()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_bSystemActivitiesEnabled;
}

void CLocalQvDirector::setSystemActivitiesEnabled(bool bEnabled)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bSystemActivitiesEnabled = bEnabled;
}

bool CLocalQvDirector::getSystemActivitiesState()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_bSystemActivitiesState;
}

void CLocalQvDirector::setSystemActivitiesState(bool bEnabled)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bSystemActivitiesState = bEnabled;
}

void CLocalQvDirector::GetZekBandwidthPercentage()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    ++m_nZekBandwidthRecomputations;
}

int64_t CLocalQvDirector::ZekBandwidthRecomputations()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nZekBandwidthRecomputations;
}

void CLocalQvDirector::InvalidateInternalCustomerList()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_nCustomerListInvalidations;
    }
    m_bCustomerCacheLoaded.store(false);
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->InvalidateSysAdmin();
    UpdateBackupSize();
    m_BackupSize.ClearLoaded();
    InvalidateLockPriorities();
}

bool CLocalQvDirector::UpdateBackupSize()
{
    CApiError error;
    m_BackupSize.Refresh(error);
    return true;
}

int64_t CLocalQvDirector::CustomerListInvalidations()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nCustomerListInvalidations;
}

bool CLocalQvDirector::isStorageLocked()
{
    const StorageLockedProbe pfnProbe = g_pfnStorageLocked.load();
    return pfnProbe != nullptr && pfnProbe();
}

void CLocalQvDirector::ForceOperatorRefresh(int32_t nKind, int32_t nFirstNumber,
                                            int32_t nSecondNumber, const char* pszFirstText,
                                            const char* pszSecondText)
{
    std::shared_ptr<IOperatorRefreshTarget> pListener;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        pListener = m_pOperatorListener;
    }
    if (pListener)
        pListener->SendTreeRefresh(nKind, nFirstNumber, nSecondNumber, pszFirstText, pszSecondText);
}

bool CLocalQvDirector::Initialize()
{
    {
        std::lock_guard<std::mutex> guard(m_SequenceLock);
        m_bSequencesLoaded = false;
    }
    m_BackupSize.Reset();
    if (IDirectorServices* pServices = GetDirectorServices()) {
        pServices->InvalidateSysAdmin();
        pServices->InvalidateLoginSettings();
    }
    m_bCustomerCacheLoaded.store(false);
    m_ReplicationQueue.Clear();
    InvalidateLockPriorities();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nStatus = kStatusInitialized;
    }
    return true;
}

void CLocalQvDirector::Shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nStatus = kStatusShutDown;
    }
    {
        std::lock_guard<std::mutex> guard(m_SequenceLock);
        if (m_pSequenceStore && m_bSequencesLoaded)
            for (const auto& [nKind, nValue] : m_Sequences)
                if (IsStoredSequence(nKind))
                    m_pSequenceStore->Save(nKind, nValue);
        m_bSequencesLoaded = false;
    }
    UpdateBackupSize();
    m_BackupSize.ClearLoaded();
    if (IDirectorServices* pServices = GetDirectorServices()) {
        pServices->InvalidateSysAdmin();
        pServices->InvalidateLoginSettings();
    }
    m_bCustomerCacheLoaded.store(false);
}

int32_t CLocalQvDirector::getDirectorStatus()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nStatus;
}

void CLocalQvDirector::ResetDirectorStatus()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_nStatus = kStatusReady;
}

int32_t CLocalQvDirector::getNextSysID(int32_t nKind)
{
    std::lock_guard<std::mutex> guard(m_SequenceLock);
    if (IsStoredSequence(nKind))
        LoadStoredSequences();
    int32_t& nValue = m_Sequences[nKind];
    nValue = nValue >= std::numeric_limits<int32_t>::max() || nValue < 0 ? 1 : nValue + 1;
    if (IsStoredSequence(nKind))
        SaveStoredSequence(nKind, nValue);
    return nValue;
}

int32_t CLocalQvDirector::getSysID(int32_t nKind)
{
    std::lock_guard<std::mutex> guard(m_SequenceLock);
    if (IsStoredSequence(nKind))
        LoadStoredSequences();
    const auto it = m_Sequences.find(nKind);
    return it == m_Sequences.end() ? 0 : it->second;
}

void CLocalQvDirector::setSysID(int32_t nKind, int32_t nValue)
{
    std::lock_guard<std::mutex> guard(m_SequenceLock);
    if (IsStoredSequence(nKind))
        LoadStoredSequences();
    m_Sequences[nKind] = nValue;
    if (IsStoredSequence(nKind))
        SaveStoredSequence(nKind, nValue);
}

void CLocalQvDirector::SetSequenceStore(std::shared_ptr<ISysIdStore> pStore)
{
    std::lock_guard<std::mutex> guard(m_SequenceLock);
    m_pSequenceStore = std::move(pStore);
    m_bSequencesLoaded = false;
}

void CLocalQvDirector::LoadStoredSequences()
{
    if (!m_pSequenceStore || m_bSequencesLoaded)
        return;
    // Loaded whatever the store answers: a failed read is not repeated for
    // every id.
    m_bSequencesLoaded = true;
    std::map<int32_t, int64_t> stored;
    if (!m_pSequenceStore->Load(stored))
        return;
    for (const auto& [nKind, nStored] : stored) {
        if (!IsStoredSequence(nKind) || nStored <= 0)
            continue;
        // A value the sequence cannot hold restarts it, as passing the
        // largest id does.
        const int32_t nValue = nStored > std::numeric_limits<int32_t>::max()
                                   ? 0
                                   : static_cast<int32_t>(nStored);
        int32_t& nCurrent = m_Sequences[nKind];
        if (nValue > nCurrent)
            nCurrent = nValue;
    }
}

void CLocalQvDirector::SaveStoredSequence(int32_t nKind, int32_t nValue)
{
    if (m_pSequenceStore)
        m_pSequenceStore->Save(nKind, nValue);
}

void CLocalQvDirector::setMaxStoredSize(int64_t nBytes)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_nMaxStoredSize = nBytes;
}

int64_t CLocalQvDirector::getMaxStoredSize()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nMaxStoredSize;
}

void CLocalQvDirector::getExternalIpAddrs(const std::string& sAddresses, int64_t nNodeId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_ExternalAddresses[nNodeId] = sAddresses;
}

std::map<int64_t, std::string> CLocalQvDirector::GetExternalAddresses()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_ExternalAddresses;
}

void CLocalQvDirector::AttachOperatorListener(std::shared_ptr<IOperatorRefreshTarget> pListener)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_pOperatorListener = std::move(pListener);
}

void CLocalQvDirector::DetachOperatorListener(const IOperatorRefreshTarget* pListener)
{
    std::shared_ptr<IOperatorRefreshTarget> pDropped;
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_pOperatorListener.get() == pListener)
        pDropped = std::move(m_pOperatorListener);
    // pDropped goes after the lock (declared before the guard, destroyed
    // after it).
}

bool CLocalQvDirector::HasOperatorListener()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pOperatorListener != nullptr;
}
