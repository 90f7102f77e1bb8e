// The director of a leaf node: every operation belongs to the cluster's
// director node and is sent there as one director request (code and packed
// arguments, directorargs.h) over the director link (directorlink.h); the
// director node's executor runs it on its local director and answers with
// the packed results.  A failed exchange (no link, a broken link, a refusal
// of the director node, the call's time passing, arguments that do not fit
// the request) gives the operation's failure result, copies the error into
// the operation's error argument where it has one and writes one event-log
// row (through the director services) with the operation's text; an error
// the director's operation itself reports travels as a result and is only
// handed to the caller.  Nothing of a call's arguments (cookies, login
// data, passcodes, addresses) goes into the log.
//
// Initialize, Shutdown, ResetDirectorStatus, GetLockList,
// ReplicationGetRequests and RetireStorageList exist on the director only
// and do nothing here; RaiseSysID, IsUpgradeAllowed and getMaxStoredSize
// have no request and answer as an unreachable director.  The quota checks
// run on this node over the director's sizes (GetBoxSize).
// No state but the link source and the time limit; any thread.
#pragma once

#include <atomic>

#include "qvsystem/director/director.h"
#include "qvsystem/director/directorlink.h"

class CRemoteDirector : public CQvDirector {
public:
    // A granted lock's handle remembers the link it came over: releasing
    // its last holder sends the unlock over that link, and nothing once
    // that link has gone (the director freed the lock then, and a new
    // director may hand the same id to another holder).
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
    void CalculateQvSysGroupBandwidth(int32_t nGroupId) override;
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
    bool GetClientBandwidth(const std::string& sClientNumber, const std::string& sAccountNumber, int64_t& nBandwidthLimit,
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
    int64_t GetSetQvSize(int64_t nBoxId, int64_t nSetId) override;
    int64_t GetSetProtSize(int64_t nBoxId, int64_t nSetId) override;
    int64_t GetSetNativeSize(int64_t nBoxId, int64_t nSetId) override;
    bool UpdateBoxLibSize(int64_t nBoxId, CApiError& error) override;
    bool CheckVersion(const std::string& sVersion, bool bCompareHere = false) override;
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
    void ReplicationPutRequest(const ReplicationRequest& request, bool bUrgent) override;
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
    void RetireStorageList(RetireStorageMap& out) override;
    void AddMonitoredErrors(int64_t nCount) override;
    bool CheckCustomerQuota(int64_t nAccountId, CApiError& error) override;
    bool CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error) override;
    bool CheckSizeCookie(int64_t nClientId, int64_t nSetId, const std::string& sCookie, CApiError& error) override;
    bool GetSizeCookie(int64_t nClientId, int64_t nSetId, std::string& sCookie, CApiError& error) override;
    bool Validate2FAPasscode(int64_t nClientId, const std::string& sUserName, const std::string& sPasscode,
                             CApiError& error, bool bAdministrator, bool bCheckOnly) override;
    bool Request2FAPasscode(int64_t nClientId, const std::string& sUserName, std::string& sAddress,
                            CApiError& error, bool bAdministrator, int32_t nUses) override;

    // The version text against the director node's: 0 the same, 1 they
    // differ (or the director cannot read it), -1 the exchange failed (its
    // error in error, its row written).  CheckVersion without its
    // compare-here flag answers true for 1 only: a failed exchange is no
    // mismatch there (the leaf's join check asks this one).
    int32_t CompareVersion(const std::string& sVersion, CApiError& error);
    // AddMonitoredErrors that tells whether the director took the count
    // (false: the exchange failed, its row written; the caller keeps it).
    bool TryAddMonitoredErrors(int64_t nCount);
    // The delete lock in force, asked of the director; fails closed: a
    // failed exchange answers kDeleteLockAccount (deletions wait) and is
    // logged.
    int32_t CheckDeleteLock(int64_t nAccountId, int64_t nClientId) override;
    // The leaf's status words, stored with this node's link on the
    // director.
    void updateLeafStatus(int64_t nNodeId, const LeafStatusReport& report) override;

    // Sets the error of an unreachable director (type 0x301).
    static void SetNoConnectionError(CApiError& error);

    // The source of the director link (null, the default: the installed
    // one, GetDirectorLinkSource).  Tests give a director of their own.
    void SetLinkSource(IDirectorLinkSource* pSource) { m_pLinkSource.store(pSource); }
    IDirectorLinkSource* LinkSource() const;
    // How long one call may wait for its answer, in milliseconds; 0 (the
    // default) reads the setting configid::kDirectorCallTimeout (seconds,
    // 600 by default).  Arguments beyond the request buffer
    // (kDirectorArgBufferSize) are refused with "QVERR_INVALID_DATA_LEN"
    // before anything is sent.
    void SetCallTimeoutMs(int64_t nMs) { m_nCallTimeoutMs.store(nMs); }
    int64_t CallTimeoutMs() const;

private:
    std::atomic<IDirectorLinkSource*> m_pLinkSource{nullptr};
    std::atomic<int64_t> m_nCallTimeoutMs{0};
};

// The process's remote director.
extern CRemoteDirector g_RemoteQvDirector;
