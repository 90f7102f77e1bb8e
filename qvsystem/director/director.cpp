// The local director.
#include "qvsystem/director/director.h"

#include <atomic>
#include <utility>

#include "ombrixapi/apierror.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/director/remotedirector.h"
#include "qvsystem/director/storagegroup.h"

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
    return m_pLocks->Lock(request, bIgnoreRecovery, pLock, error, true,
                          [this] { return static_cast<int64_t>(getNextSysID(kLockIds)); });
}

bool CLocalQvDirector::LockBackupSetNow(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode,
                                        int32_t nLockType, const std::string& sActivityName,
                                        std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    BSLockEntry request;
    request.ids = {nAccountId, nClientId, nSetId};
    request.nMode = nMode;
    request.nLockType = nLockType;
    request.sName = sActivityName;
    return m_pLocks->Lock(request, false, pLock, error, false,
                          [this] { return static_cast<int64_t>(getNextSysID(kLockIds)); });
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

bool CLocalQvDirector::TestPersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                          int32_t nPersistentType, int32_t nLockType, const std::string& sMessage,
                                          CApiError& error, bool bRecoveryTolerant)
{
    PersistentLockEntry lock;
    lock.ids = {nAccountId, nClientId, nSetId};
    lock.nType = nPersistentType;
    lock.sMessage = sMessage;
    return m_pLocks->TestPersistentLock(lock, nLockType, error, bRecoveryTolerant);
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

int64_t CLocalQvDirector::ZekBandwidthRecomputations()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nZekBandwidthRecomputations;
}

void CLocalQvDirector::InvalidateInternalCustomerList()
{
    m_Admission.Invalidate();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_nCustomerListInvalidations;
    }
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->InvalidateSysAdmin();
    m_BackupSize.InvalidateInternalCustomerList();
    m_RetireStorageTable.Invalidate();
    InvalidateLockPriorities();
    InvalidateClientCaches();
}

void CLocalQvDirector::InvalidateClientCaches()
{
    g_StorageGroup.Invalidate();
    m_UpgradeManager.Invalidate();
}

bool CLocalQvDirector::UpdateBackupSize()
{
    return m_BackupSize.UpdateBackupSize();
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
    m_Admission.Invalidate();
    m_SysIds.Invalidate();
    m_BackupSize.Initialize();
    if (IDirectorServices* pServices = GetDirectorServices()) {
        pServices->InvalidateSysAdmin();
        pServices->InvalidateLoginSettings();
    }
    m_ReplicationQueue.Clear();
    m_Passcodes.Clear();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nStatus = kStatusInitialized;
    }
    m_pLocks->Reset();
    InvalidateLockPriorities();
    InvalidateClientCaches();
    return true;
}

void CLocalQvDirector::Shutdown()
{
    m_Admission.Invalidate();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nStatus = kStatusShutDown;
    }
    m_SysIds.Save();
    m_SysIds.Invalidate();
    m_BackupSize.Shutdown();
    if (IDirectorServices* pServices = GetDirectorServices()) {
        pServices->InvalidateSysAdmin();
        pServices->InvalidateLoginSettings();
    }
    m_Passcodes.Clear();
    m_pLocks->Reset();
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
    return static_cast<int32_t>(m_SysIds.GetNextID(nKind));
}

int32_t CLocalQvDirector::getSysID(int32_t nKind)
{
    return static_cast<int32_t>(m_SysIds.GetID(nKind));
}

void CLocalQvDirector::setSysID(int32_t nKind, int32_t nValue)
{
    m_SysIds.SetID(nKind, nValue);
}

int64_t CLocalQvDirector::RaiseSysID(int32_t nKind, int64_t nAtLeast)
{
    return m_SysIds.RaiseID(nKind, nAtLeast);
}

bool CLocalQvDirector::IsUpgradeAllowed(int32_t nPriority)
{
    return m_UpgradeManager.IsUpgradeAllowed(nPriority);
}

void CLocalQvDirector::SetSequenceStore(std::shared_ptr<ISysIdStore> pStore)
{
    m_SysIds.SetStore(std::move(pStore));
}

void CLocalQvDirector::setMaxStoredSize(int64_t nBytes)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nMaxStoredSize = nBytes;
    }
    m_BackupSize.SetMaxStoredSize(nBytes);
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

bool CLocalQvDirector::canConnect(const std::string& sClientNumber, const std::string& sAccountNumber,
                                  uint32_t nAddress, CApiError& error)
{
    return m_Admission.canConnect(sClientNumber, sAccountNumber, nAddress, error);
}

bool CLocalQvDirector::tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error)
{
    return m_Admission.tryLogin(login, result, error);
}

bool CLocalQvDirector::GetClientBandwidth(const std::string& sClientNumber, const std::string& sAccountNumber,
                                int64_t& nBandwidthLimit, CApiError& error, int32_t& nMultiple)
{
    return m_Admission.GetClientBandwidth(sClientNumber, sAccountNumber, nBandwidthLimit, error, nMultiple);
}

void CLocalQvDirector::BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber,
                                       bool bOpen, int32_t nOptions, int32_t nMinutes)
{
    m_Admission.BoxRegistration(sAccountNumber, sClientNumber, bOpen, nOptions, nMinutes);
}
