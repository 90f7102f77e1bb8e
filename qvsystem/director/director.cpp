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
    m_Admission.Invalidate();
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
    InvalidateClientCaches();
}

void CLocalQvDirector::InvalidateClientCaches()
{
    g_StorageGroup.Invalidate();
    m_UpgradeManager.Invalidate();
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
    m_Admission.Invalidate();
    m_SysIds.Invalidate();
    m_BackupSize.Reset();
    if (IDirectorServices* pServices = GetDirectorServices()) {
        pServices->InvalidateSysAdmin();
        pServices->InvalidateLoginSettings();
    }
    m_bCustomerCacheLoaded.store(false);
    m_ReplicationQueue.Clear();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nStatus = kStatusInitialized;
    }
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

bool CLocalQvDirector::canConnect(const std::string& sClientNumber, const std::string& sAccountNumber,
                                  uint32_t nAddress, CApiError& error)
{
    return m_Admission.canConnect(sClientNumber, sAccountNumber, nAddress, error);
}

bool CLocalQvDirector::tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error)
{
    return m_Admission.tryLogin(login, result, error);
}

bool CLocalQvDirector::tryLogin(const std::string& sClientNumber, const std::string& sAccountNumber,
                                int64_t& nBandwidthLimit, CApiError& error, int32_t& nMultiple)
{
    return m_Admission.tryLogin(sClientNumber, sAccountNumber, nBandwidthLimit, error, nMultiple);
}

void CLocalQvDirector::BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber,
                                       bool bOpen, int32_t nOptions, int32_t nMinutes)
{
    m_Admission.BoxRegistration(sAccountNumber, sClientNumber, bOpen, nOptions, nMinutes);
}
