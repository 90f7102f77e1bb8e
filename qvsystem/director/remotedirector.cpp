// The director of a leaf node, without a director connection.
#include "qvsystem/director/remotedirector.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/directorservices.h"

namespace {

constexpr int32_t kDirectorErrorType = 0x301;

// Logs the unreachable director for the named operation.
void ReportNoConnection(const char* pszOperation)
{
    IDirectorServices* pServices = GetDirectorServices();
    if (pServices == nullptr)
        return;
    CApiError error;
    CRemoteDirector::SetNoConnectionError(error);
    pServices->ReportError(error, pszOperation);
}

} // namespace

void CRemoteDirector::SetNoConnectionError(CApiError& error)
{
    SetKeyError(error, kDirectorErrorType, "QVERR_NO_QVDIRECTOR_CONNECTION");
}

bool CRemoteDirector::LockBackupSet(int64_t, int64_t, int64_t, int32_t, int32_t, const std::string&,
                                    std::shared_ptr<CBackupSetLock>& pLock, CApiError& error, int64_t, bool)
{
    pLock.reset();
    SetNoConnectionError(error);
    return false;
}

void CRemoteDirector::UnlockBackupSet(int64_t) {}
void CRemoteDirector::SetActivityOwnership(int64_t, const std::shared_ptr<CBackupSetLock>&) {}

bool CRemoteDirector::PersistentLock(int64_t, int64_t, int64_t, int32_t, int32_t, const std::string&,
                                     CApiError& error, bool)
{
    SetNoConnectionError(error);
    return false;
}

void CRemoteDirector::PersistentUnlock(int64_t, int64_t, int64_t, int32_t) {}

bool CRemoteDirector::IsPersistentLockValid(int64_t, int64_t, int64_t, int32_t, CApiError& error)
{
    SetNoConnectionError(error);
    return false;
}

void CRemoteDirector::setPersistentLockStatus(int64_t, int64_t, int64_t, int32_t) {}
void CRemoteDirector::GetLockList(std::vector<LockListItem>&) {}
bool CRemoteDirector::getSystemActivitiesEnabled() { return false; }
void CRemoteDirector::setSystemActivitiesEnabled(bool) {}
bool CRemoteDirector::getSystemActivitiesState() { return false; }
void CRemoteDirector::setSystemActivitiesState(bool) {}
void CRemoteDirector::GetZekBandwidthPercentage() {}
bool CRemoteDirector::isStorageLocked() { return false; }
void CRemoteDirector::ForceOperatorRefresh(int32_t, int32_t, int32_t, const char*, const char*) {}
bool CRemoteDirector::Initialize() { return true; }
void CRemoteDirector::Shutdown() {}
int32_t CRemoteDirector::getDirectorStatus() { return kStatusReady; }
void CRemoteDirector::ResetDirectorStatus() {}

int32_t CRemoteDirector::getNextSysID(int32_t)
{
    ReportNoConnection("getNextSysID");
    return 0;
}

int32_t CRemoteDirector::getSysID(int32_t)
{
    ReportNoConnection("getSysID");
    return 0;
}

void CRemoteDirector::setSysID(int32_t, int32_t) {}

int64_t CRemoteDirector::RaiseSysID(int32_t, int64_t)
{
    ReportNoConnection("RaiseSysID");
    return 0;
}

bool CRemoteDirector::IsUpgradeAllowed(int32_t) { return false; }

bool CRemoteDirector::canConnect(const std::string&, const std::string&, uint32_t, CApiError& error)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::tryLogin(const SClientLogin&, SClientLoginResult&, CApiError& error)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::tryLogin(const std::string&, const std::string&, int64_t&, CApiError& error, int32_t&)
{
    SetNoConnectionError(error);
    return false;
}

void CRemoteDirector::BoxRegistration(const std::string&, const std::string&, bool, int32_t, int32_t) {}
void CRemoteDirector::setMaxStoredSize(int64_t) {}
int64_t CRemoteDirector::getMaxStoredSize() { return 0; }
void CRemoteDirector::getExternalIpAddrs(const std::string&, int64_t) {}
void CRemoteDirector::InvalidateInternalCustomerList() {}
bool CRemoteDirector::UpdateBackupSize() { return false; }
bool CRemoteDirector::IsClientToolEnabled(int64_t, int32_t) { return false; }
void CRemoteDirector::AddBackupSize(int64_t, int64_t, int64_t, int64_t, const char*, int) {}
void CRemoteDirector::SubBackupSize(int64_t, int64_t, int64_t, int64_t, const char*, int) {}
void CRemoteDirector::SetBackupSize(int64_t, int64_t, int64_t, int64_t, const char*, int) {}
void CRemoteDirector::SetBackupSize(int64_t, int64_t, int64_t) {}
void CRemoteDirector::DelBackupSize(int64_t) {}
int64_t CRemoteDirector::GetStoredSize() { return 0; }

int64_t CRemoteDirector::GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    nStored = nProtected = nNative = 0;
    return 0;
}

void CRemoteDirector::GetBoxSize(int64_t, int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    nStored = nProtected = nNative = 0;
}

int64_t CRemoteDirector::GetSetQVSize(int64_t, int64_t) { return 0; }
int64_t CRemoteDirector::GetSetProtSize(int64_t, int64_t) { return 0; }
int64_t CRemoteDirector::GetSetNativeSize(int64_t, int64_t) { return 0; }

bool CRemoteDirector::UpdateBoxLibSize(int64_t, CApiError& error)
{
    SetNoConnectionError(error);
    return false;
}
// An unreachable director's version cannot be told equal.
bool CRemoteDirector::CheckVersion(const std::string&) { return true; }
void CRemoteDirector::setRecoveryStatus(int64_t, int64_t, int32_t, bool) {}
int32_t CRemoteDirector::getRecoveryStatus(int64_t, int64_t) { return 0; }
bool CRemoteDirector::NextRecovery(int64_t&, int64_t&, int64_t&, std::string&, int32_t) { return false; }
bool CRemoteDirector::isRecovery() { return false; }
bool CRemoteDirector::NextSysAdm(int64_t&, int64_t&, int64_t&, int64_t&, std::string&, int32_t) { return false; }
bool CRemoteDirector::updateSysAdmin(int32_t, int64_t, int64_t, int64_t, bool) { return false; }
void CRemoteDirector::registerSysAdmin(int64_t) {}
bool CRemoteDirector::NextHealing(HealingEntry&, uint64_t, int64_t) { return false; }
bool CRemoteDirector::UpdateHealing(HealingEntry&, int32_t, int64_t) { return false; }
bool CRemoteDirector::NeedHealing(uint64_t) { return false; }
int64_t CRemoteDirector::getCurrentTime() { return 0; }

bool CRemoteDirector::ReplicationCheckClient(const std::string&, CApiError& error, bool)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::ReplicationCheckBackupset(int64_t, int64_t, int64_t, CApiError& error, bool)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::ReplicationNextRequest(ReplicationRequest&, bool) { return false; }
void CRemoteDirector::ReplicationPutRequest(const ReplicationRequest&, int32_t) {}
void CRemoteDirector::ReplicationAddBackupset(int64_t, int64_t, int64_t, int32_t) {}
void CRemoteDirector::ReplicationGetRequests(std::vector<ReplicationRequest>&) {}

void CRemoteDirector::reloadQvConfig(const std::string&, CApiError& error)
{
    SetNoConnectionError(error);
}

void CRemoteDirector::InvalidateExtRootCache(int64_t, int64_t, int64_t) {}
void CRemoteDirector::EnableExtLinkCache() {}
void CRemoteDirector::DisableExtLinkCache() {}
void CRemoteDirector::RetireStorageAdd(int64_t) {}
void CRemoteDirector::RetireStorageCancel(int64_t) {}
bool CRemoteDirector::RetireStorageNext(RetireStorageRequest&) { return false; }
void CRemoteDirector::RetireStorageStatus(const RetireStorageRequest&, bool) {}
void CRemoteDirector::RetireStorageProgress(const RetireStorageRequest&, int64_t, int64_t) {}
void CRemoteDirector::RetireStorageList(std::vector<RetireStorageRequest>&) {}
void CRemoteDirector::AddMonitoredErrors(int64_t) {}

bool CRemoteDirector::CheckCustomerQuota(int64_t, CApiError& error)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::CheckClientQuota(int64_t, int64_t, CApiError& error)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::CheckSizeCookie(int64_t, int64_t, const std::string&, CApiError& error)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::GetSizeCookie(int64_t, int64_t, std::string& sCookie, CApiError& error)
{
    sCookie.clear();
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::Validate2FAPasscode(int64_t, const std::string&, const std::string&, CApiError& error, bool,
                                          bool)
{
    SetNoConnectionError(error);
    return false;
}

bool CRemoteDirector::Request2FAPasscode(int64_t, const std::string&, std::string& sAddress, CApiError& error, bool,
                                         int32_t)
{
    sAddress.clear();
    SetNoConnectionError(error);
    return false;
}
