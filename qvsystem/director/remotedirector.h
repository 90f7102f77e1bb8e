// The director of a leaf node: every operation belongs to the cluster's
// director node.  This node has no director connection to send them over
// yet, so each answers as an unreachable director does: false, 0 or
// nothing, with "QVERR_NO_QVDIRECTOR_CONNECTION" in the error where the
// operation has one, and getNextSysID and getSysID write that error to the
// event log (through the installed director services) with the
// operation's name.  Initialize, Shutdown, ResetDirectorStatus,
// ReplicationGetRequests and RetireStorageList exist on the director only
// and do nothing here.  No state; any thread.
#pragma once

#include "qvsystem/director/director.h"

class CRemoteDirector : public CQvDirector {
public:
    // Without a director connection no lock is granted
    // ("QVERR_NO_QVDIRECTOR_CONNECTION"), and there is none to free or list.
    bool LockBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                       const std::string& sActivityName, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                       int64_t nActivityId = -1, bool bIgnoreRecovery = false) override;
    void UnlockBackupSet(int64_t nLockId) override;
    void SetActivityOwnership(int64_t nActivityId, const std::shared_ptr<CBackupSetLock>& pLock) override;
    bool PersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                        int32_t nLockType, const std::string& sMessage, CApiError& error,
                        bool bRecoveryTolerant) override;
    void PersistentUnlock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType) override;
    bool IsPersistentLockValid(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                               CApiError& error) override;
    void setPersistentLockStatus(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nStatus) override;
    void GetLockList(std::vector<LockListItem>& out) override;
    bool getSystemActivitiesEnabled() override;
    void setSystemActivitiesEnabled(bool bEnabled) override;
    bool getSystemActivitiesState() override;
    void setSystemActivitiesState(bool bEnabled) override;
    void GetZekBandwidthPercentage() override;
    bool isStorageLocked() override;
    void ForceOperatorRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                              const char* pszFirstText, const char* pszSecondText) override;
    bool Initialize() override;
    void Shutdown() override;
    int32_t getDirectorStatus() override;
    void ResetDirectorStatus() override;
    int32_t getNextSysID(int32_t nKind) override;
    int32_t getSysID(int32_t nKind) override;
    void setSysID(int32_t nKind, int32_t nValue) override;
    int64_t RaiseSysID(int32_t nKind, int64_t nAtLeast) override;
    bool IsUpgradeAllowed(int32_t nPriority) override;
    bool canConnect(const std::string& sClientNumber, const std::string& sAccountNumber, uint32_t nAddress,
                    CApiError& error) override;
    bool tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error) override;
    bool tryLogin(const std::string& sClientNumber, const std::string& sAccountNumber, int64_t& nBandwidthLimit,
                  CApiError& error, int32_t& nMultiple) override;
    void BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber, bool bOpen,
                         int32_t nOptions, int32_t nMinutes) override;
    void setMaxStoredSize(int64_t nBytes) override;
    int64_t getMaxStoredSize() override;
    void getExternalIpAddrs(const std::string& sAddresses, int64_t nNodeId) override;
    void InvalidateInternalCustomerList() override;
    bool UpdateBackupSize() override;
    bool IsClientToolEnabled(int64_t nBoxId, int32_t nToolBit) override;
    void AddBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine) override;
    void SubBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine) override;
    void SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine) override;
    void SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nNative) override;
    void DelBackupSize(int64_t nBoxId) override;
    int64_t GetStoredSize() override;
    int64_t GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative) override;
    void GetBoxSize(int64_t nBoxId, int64_t& nStored, int64_t& nProtected, int64_t& nNative) override;
    int64_t GetSetQVSize(int64_t nBoxId, int64_t nSetId) override;
    int64_t GetSetProtSize(int64_t nBoxId, int64_t nSetId) override;
    int64_t GetSetNativeSize(int64_t nBoxId, int64_t nSetId) override;
    bool UpdateBoxLibSize(int64_t nBoxId, CApiError& error) override;
    bool CheckVersion(const std::string& sVersion) override;
    void setRecoveryStatus(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted) override;
    int32_t getRecoveryStatus(int64_t nBoxId, int64_t nSetId) override;
    bool NextRecovery(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                      int32_t nKind) override;
    bool isRecovery() override;
    bool NextSysAdm(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, int64_t& nOptions, std::string& sText,
                    int32_t nKind) override;
    bool updateSysAdmin(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool bCounted) override;
    void registerSysAdmin(int64_t nActivityId) override;
    bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) override;
    bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) override;
    bool NeedHealing(uint64_t nFlags) override;
    int64_t getCurrentTime() override;
    bool ReplicationCheckClient(const std::string& sBoxNumber, CApiError& error, bool bFlag) override;
    bool ReplicationCheckBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error,
                                   bool bFlag) override;
    bool ReplicationNextRequest(ReplicationRequest& out, bool bFlag) override;
    void ReplicationPutRequest(const ReplicationRequest& request, int32_t nKind) override;
    void ReplicationAddBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int32_t nKind) override;
    void ReplicationGetRequests(std::vector<ReplicationRequest>& out) override;
    void reloadQvConfig(const std::string& sText, CApiError& error) override;
    void InvalidateExtRootCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId) override;
    void EnableExtLinkCache() override;
    void DisableExtLinkCache() override;
    void RetireStorageAdd(int64_t nLocationId) override;
    void RetireStorageCancel(int64_t nLocationId) override;
    bool RetireStorageNext(RetireStorageRequest& out) override;
    void RetireStorageStatus(const RetireStorageRequest& request, bool bOk) override;
    void RetireStorageProgress(const RetireStorageRequest& request, int64_t nDoneCount, int64_t nDoneBytes) override;
    void RetireStorageList(std::vector<RetireStorageRequest>& out) override;
    void AddMonitoredErrors(int64_t nCount) override;
    bool CheckCustomerQuota(int64_t nAccountId, CApiError& error) override;
    bool CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error) override;
    bool CheckSizeCookie(int64_t nClientId, int64_t nSetId, const std::string& sCookie, CApiError& error) override;
    bool GetSizeCookie(int64_t nClientId, int64_t nSetId, std::string& sCookie, CApiError& error) override;
    // The passcodes live on the director node: no passcode can be checked.
    bool Validate2FAPasscode(int64_t nClientId, const std::string& sUserName, const std::string& sPasscode,
                             CApiError& error, bool bAdministrator, bool bCheckOnly) override;
    bool Request2FAPasscode(int64_t nClientId, const std::string& sUserName, std::string& sAddress,
                            CApiError& error, bool bAdministrator, int32_t nUses) override;

    // Sets the error of an unreachable director (type 0x301).
    static void SetNoConnectionError(CApiError& error);
};

// The process's remote director.
extern CRemoteDirector g_RemoteQvDirector;
