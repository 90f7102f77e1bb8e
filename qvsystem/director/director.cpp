// The local director.
#include "qvsystem/director/director.h"

#include <atomic>
#include <limits>
#include <utility>

CLocalQvDirector g_LocalQvDirector;

namespace {

std::atomic<StorageLockedProbe> g_pfnStorageLocked{nullptr};

} // namespace

void SetStorageLockedProbe(StorageLockedProbe pfnProbe)
{
    g_pfnStorageLocked.store(pfnProbe);
}

CQvDirector& GetQvDirector()
{
    return g_LocalQvDirector;
}

// ---------------------------------------------------------------------------
// the local director

CLocalQvDirector::CLocalQvDirector() : m_pLocks(std::make_shared<CBackupSetLockTable>()) {}

bool CLocalQvDirector::LockBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode,
                                     int32_t nLockType, const std::string& sActivityName,
                                     std::shared_ptr<CBackupSetLock>& pLock, CApiError& error, int64_t nActivityId,
                                     bool bIgnoreRecovery)
{
    BSLockEntry request;
    request.ids = {nAccountId, nClientId, nSetId};
    request.nMode = nMode;
    request.nLockType = nLockType;
    request.nActivityId = nActivityId;
    request.sName = sActivityName;
    request.nUniqueID = getNextSysID(kLockIds);
    return m_pLocks->Lock(request, bIgnoreRecovery, pLock, error);
}

void CLocalQvDirector::UnlockBackupSet(int64_t nLockId)
{
    m_pLocks->Unlock(nLockId);
}

void CLocalQvDirector::SetActivityOwnership(int64_t nActivityId, const std::shared_ptr<CBackupSetLock>& pLock)
{
    if (pLock)
        m_pLocks->SetActivityOwnership(nActivityId, pLock->LockId());
}

bool CLocalQvDirector::PersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                      int32_t nPersistentType, int32_t nLockType, const std::string& sMessage,
                                      CApiError& error, bool bRecoveryTolerant)
{
    PersistentLockEntry lock;
    lock.ids = {nAccountId, nClientId, nSetId};
    lock.nType = nPersistentType;
    lock.sMessage = sMessage;
    return m_pLocks->PersistentLock(lock, nLockType, error, bRecoveryTolerant);
}

void CLocalQvDirector::PersistentUnlock(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                        int32_t nPersistentType)
{
    m_pLocks->PersistentUnlock({nAccountId, nClientId, nSetId}, nPersistentType);
}

bool CLocalQvDirector::IsPersistentLockValid(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                             int32_t nPersistentType, CApiError& error)
{
    return m_pLocks->IsPersistentLockValid({nAccountId, nClientId, nSetId}, nPersistentType, error);
}

void CLocalQvDirector::setPersistentLockStatus(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                               int32_t nStatus)
{
    m_pLocks->SetPersistentLockStatus({nAccountId, nClientId, nSetId}, nStatus);
}

void CLocalQvDirector::GetLockList(std::vector<LockListItem>& out)
{
    m_pLocks->GetLockList(out);
}

void CLocalQvDirector::AttachLockPriorities(ILockPriorities* pPriorities)
{
    m_pLockPriorities.store(pPriorities);
    m_pLocks->AttachPriorities(pPriorities);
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
    InvalidateLockPriorities();
}

void CLocalQvDirector::UpdateBackupSize()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    ++m_nBackupSizeUpdates;
}

int64_t CLocalQvDirector::CustomerListInvalidations()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nCustomerListInvalidations;
}

int64_t CLocalQvDirector::BackupSizeUpdates()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nBackupSizeUpdates;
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
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nStatus = kStatusReady;
    }
    m_pLocks->Reset();
    InvalidateLockPriorities();
    return true;
}

void CLocalQvDirector::Shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_SequenceLock);
        if (m_pSequenceStore && m_bSequencesLoaded)
            for (const auto& [nKind, nValue] : m_Sequences)
                if (IsStoredSequence(nKind))
                    m_pSequenceStore->Save(nKind, nValue);
        m_bSequencesLoaded = false;
    }
    m_pLocks->Reset();
    std::lock_guard<std::mutex> guard(m_Lock);
    m_nStatus = kStatusShutDown;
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
