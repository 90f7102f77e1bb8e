// The director of a leaf node: each operation is one director request to
// the director node.
#include "qvsystem/director/remotedirector.h"

#include <cstring>
#include <ctime>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/directorcodes.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/director/quotacheck.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kRemoteErrorType = 0x301;
// Configuration id of the replication switch.
constexpr int kRemoteReplicationOn = 55;

std::atomic<IDirectorLinkSource*> g_pDirectorLinkSource{nullptr};

void ReportRemoteFailure(const CApiError& error, const char* pszOperation)
{
    if (pszOperation == nullptr)
        return;
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ReportError(error, pszOperation);
}

// One forwarded call: the exchange's buffers, the link it went over, and
// the failure path of its operation's row.
class CDirectorCall {
public:
    CDirectorCall(CRemoteDirector& director, const RemoteRow& row)
        : m_Director(director), m_Row(row), m_pExchange(std::make_unique<DirectorExchange>())
    {
        m_pExchange->nCode = row.nCode;
        DirectorArgBegin(m_Args, m_pExchange->request.nLength);
    }

    DirectorArgCursor& Args() { return m_Args; }
    DirectorArgCursor& Results() { return m_Results; }
    const std::shared_ptr<IDirectorLink>& Link() const { return m_pLink; }
    const CApiError& Error() const { return m_pExchange->error; }

    // Sends over pLink (null: the current director link).  True when the
    // response arrived; its results can then be read.  False after the
    // failure path: the row's event (unless it has none), the error copied
    // into pCallerError (with the operation's name added for the rows that
    // add it).
    bool Run(CApiError* pCallerError = nullptr, std::shared_ptr<IDirectorLink> pLink = nullptr)
    {
        DirectorArgEnd(m_Args);
        CApiError& error = m_pExchange->error;
        if (m_Args.Overflowed()) {
            SetKeyError(error, kRemoteErrorType, "QVERR_INVALID_DATA_LEN");
        } else {
            if (!pLink) {
                if (IDirectorLinkSource* pSource = m_Director.LinkSource())
                    pLink = pSource->GetDirectorLink();
            }
            m_pLink = pLink;
            if (!m_pLink) {
                if (m_Row.bQuietWithoutLink)
                    return false;
                CRemoteDirector::SetNoConnectionError(error);
            } else {
                m_pLink->Exchange(*m_pExchange, m_Director.CallTimeoutMs());
            }
        }
        if (error.m_nNumber != 0) {
            ReportRemoteFailure(error, m_Row.pszEventText);
            if (pCallerError != nullptr) {
                *pCallerError = error;
                if (m_Row.bAddName)
                    pCallerError->AddErrorText(m_Row.pszName);
            }
            return false;
        }
        DirectorArgBegin(m_Results, m_pExchange->response.nLength);
        return true;
    }

private:
    CRemoteDirector& m_Director;
    const RemoteRow& m_Row;
    std::unique_ptr<DirectorExchange> m_pExchange;
    std::shared_ptr<IDirectorLink> m_pLink;
    DirectorArgCursor m_Args;
    DirectorArgCursor m_Results;
};

// Ids and times travel as their low 32 bits.
int32_t RemoteLow32(int64_t nValue)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(nValue)));
}

// The issuer of the locks one link granted: their release goes back over
// that link while it stands, and nowhere once it has gone.
class CRemoteLockIssuer : public IBackupSetLockIssuer {
public:
    CRemoteLockIssuer(CRemoteDirector& director, std::shared_ptr<IDirectorLink> pLink)
        : m_Director(director), m_pLink(std::move(pLink))
    {
    }
    void ReleaseLock(int64_t nLockId) override
    {
        if (!m_pLink || !m_pLink->IsOpen())
            return;
        CDirectorCall call(m_Director, RemoteRowOf(RemoteOp::kUnlockBackupSet));
        DirectorArgPutInt(call.Args(), RemoteLow32(nLockId));
        call.Run(nullptr, m_pLink);
    }

private:
    CRemoteDirector& m_Director;
    const std::shared_ptr<IDirectorLink> m_pLink;
};

void RemotePutHealing(DirectorArgCursor& c, const HealingEntry& e)
{
    DirectorArgPutInt(c, RemoteLow32(e.acc_id));
    DirectorArgPutInt(c, RemoteLow32(e.box_id));
    DirectorArgPutInt(c, RemoteLow32(e.req_id));
    for (int64_t n : e.breakpoint)
        DirectorArgPutInt(c, RemoteLow32(n));
    DirectorArgPutInt(c, RemoteLow32(e.checked_files));
    DirectorArgPutInt(c, RemoteLow32(e.errors));
    DirectorArgPutInt(c, RemoteLow32(e.warnings));
    DirectorArgPutInt(c, RemoteLow32(e.fixed));
    DirectorArgPutFlag(c, e.resumed);
    DirectorArgPutInt64(c, e.checked_size);
    DirectorArgPutInt64(c, e.checked_qvsize);
    DirectorArgPutInt(c, RemoteLow32(e.priority));
    DirectorArgPutInt(c, RemoteLow32(e.original_priority));
    DirectorArgPutInt(c, RemoteLow32(e.healing_start));
    DirectorArgPutInt(c, RemoteLow32(e.healing_end));
    DirectorArgPutInt(c, RemoteLow32(e.last_try));
    DirectorArgPutInt(c, RemoteLow32(e.last_end));
    DirectorArgPutInt(c, RemoteLow32(e.wait_class));
    DirectorArgPutInt(c, RemoteLow32(e.run_state));
    DirectorArgPutInt64(c, e.score);
    DirectorArgPutString(c, e.description);
    DirectorArgPutInt(c, RemoteLow32(static_cast<int64_t>(e.options)));
    DirectorArgPutInt(c, RemoteLow32(e.activity_id));
}

void RemotePutReplication(DirectorArgCursor& c, const ReplicationRequest& r)
{
    DirectorArgPutInt(c, RemoteLow32(r.nAccountId));
    DirectorArgPutInt(c, RemoteLow32(r.nBoxId));
    DirectorArgPutInt(c, RemoteLow32(r.nSetId));
    DirectorArgPutInt(c, r.nKind);
    DirectorArgPutInt(c, RemoteLow32(r.nMemberId));
}

void RemotePutRetire(DirectorArgCursor& c, const RetireStorageRequest& r)
{
    DirectorArgPutInt(c, RemoteLow32(r.nLocationId));
    DirectorArgPutInt(c, RemoteLow32(r.nAccountId));
    DirectorArgPutInt(c, RemoteLow32(r.nBoxId));
    DirectorArgPutInt(c, RemoteLow32(r.nSetId));
}

} // namespace

void SetDirectorLinkSource(IDirectorLinkSource* pSource)
{
    g_pDirectorLinkSource.store(pSource);
}

IDirectorLinkSource* GetDirectorLinkSource()
{
    return g_pDirectorLinkSource.load();
}

// The packing of the compound values, shared with the executor.
void DirectorArgPutHealing(DirectorArgCursor& cursor, const HealingEntry& entry)
{
    RemotePutHealing(cursor, entry);
}

void DirectorArgGetHealing(DirectorArgCursor& c, HealingEntry& e)
{
    e.acc_id = DirectorArgGetInt(c);
    e.box_id = DirectorArgGetInt(c);
    e.req_id = DirectorArgGetInt(c);
    for (int64_t& n : e.breakpoint)
        n = DirectorArgGetInt(c);
    e.checked_files = DirectorArgGetInt(c);
    e.errors = DirectorArgGetInt(c);
    e.warnings = DirectorArgGetInt(c);
    e.fixed = DirectorArgGetInt(c);
    e.resumed = DirectorArgGetFlag(c);
    e.checked_size = DirectorArgGetInt64(c);
    e.checked_qvsize = DirectorArgGetInt64(c);
    e.priority = DirectorArgGetInt(c);
    e.original_priority = DirectorArgGetInt(c);
    e.healing_start = DirectorArgGetInt(c);
    e.healing_end = DirectorArgGetInt(c);
    e.last_try = DirectorArgGetInt(c);
    e.last_end = DirectorArgGetInt(c);
    e.wait_class = DirectorArgGetInt(c);
    e.run_state = DirectorArgGetInt(c);
    e.score = DirectorArgGetInt64(c);
    e.description = DirectorArgGetString(c, kDirectorTextBuffer);
    e.options = static_cast<uint64_t>(DirectorArgGetUInt(c));
    e.activity_id = DirectorArgGetInt(c);
}

void DirectorArgPutReplication(DirectorArgCursor& cursor, const ReplicationRequest& request)
{
    RemotePutReplication(cursor, request);
}

void DirectorArgGetReplication(DirectorArgCursor& c, ReplicationRequest& r)
{
    r.nAccountId = DirectorArgGetInt(c);
    r.nBoxId = DirectorArgGetInt(c);
    r.nSetId = DirectorArgGetInt(c);
    r.nKind = static_cast<int32_t>(DirectorArgGetInt(c));
    r.nMemberId = DirectorArgGetInt(c);
}

void DirectorArgPutRetire(DirectorArgCursor& cursor, const RetireStorageRequest& request)
{
    RemotePutRetire(cursor, request);
}

void DirectorArgGetRetire(DirectorArgCursor& c, RetireStorageRequest& r)
{
    r.nLocationId = DirectorArgGetInt(c);
    r.nAccountId = DirectorArgGetInt(c);
    r.nBoxId = DirectorArgGetInt(c);
    r.nSetId = DirectorArgGetInt(c);
}

void DirectorArgPutLeafStatus(DirectorArgCursor& c, const LeafStatusReport& report)
{
    for (int i = 0; i < LeafStatusReport::kWords; ++i) {
        if (LeafStatusWordIsInt64(i))
            DirectorArgPutInt64(c, report.aWords[i]);
        else
            DirectorArgPutInt(c, RemoteLow32(report.aWords[i]));
    }
}

void DirectorArgGetLeafStatus(DirectorArgCursor& c, LeafStatusReport& report)
{
    for (int i = 0; i < LeafStatusReport::kWords; ++i)
        report.aWords[i] = LeafStatusWordIsInt64(i) ? DirectorArgGetInt64(c) : DirectorArgGetInt(c);
}

// ---------------------------------------------------------------------------

void CRemoteDirector::SetNoConnectionError(CApiError& error)
{
    SetKeyError(error, kRemoteErrorType, "QVERR_NO_QVDIRECTOR_CONNECTION");
}

IDirectorLinkSource* CRemoteDirector::LinkSource() const
{
    IDirectorLinkSource* pSource = m_pLinkSource.load();
    return pSource != nullptr ? pSource : GetDirectorLinkSource();
}

int64_t CRemoteDirector::CallTimeoutMs() const
{
    const int64_t nMs = m_nCallTimeoutMs.load();
    if (nMs > 0)
        return nMs;
    const long nSeconds = ConfigValueInRange(configid::kDirectorCallTimeout,
                                             Settings().GetLong(configid::kDirectorCallTimeout));
    return static_cast<int64_t>(nSeconds) * 1000;
}

#define QV_CALL(op) CDirectorCall call(*this, RemoteRowOf(RemoteOp::op))

bool CRemoteDirector::LockBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode,
                                    int32_t nLockType, const std::string& sActivityName,
                                    std::shared_ptr<CBackupSetLock>& pLock, CApiError& error, int64_t nActivityId,
                                    bool bIgnoreRecovery)
{
    QV_CALL(kLockBackupSet);
    DirectorArgPutInt(call.Args(), RemoteLow32(nAccountId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutInt(call.Args(), nMode);
    DirectorArgPutInt(call.Args(), nLockType);
    DirectorArgPutString(call.Args(), sActivityName);
    DirectorArgPutInt(call.Args(), RemoteLow32(nActivityId));
    DirectorArgPutFlag(call.Args(), bIgnoreRecovery);
    if (!call.Run(&error))
        return false;
    const bool bLocked = DirectorArgGetFlag(call.Results());
    const int64_t nLockId = DirectorArgGetInt(call.Results());
    DirectorArgGetError(call.Results(), error);
    if (!bLocked)
        return false;
    pLock = std::make_shared<CBackupSetLock>(nLockId, sActivityName,
                                             std::make_shared<CRemoteLockIssuer>(*this, call.Link()));
    return true;
}

void CRemoteDirector::UnlockBackupSet(int64_t nLockId)
{
    QV_CALL(kUnlockBackupSet);
    DirectorArgPutInt(call.Args(), RemoteLow32(nLockId));
    call.Run();
}

void CRemoteDirector::SetActivityOwnership(int64_t nActivityId, const std::shared_ptr<CBackupSetLock>& pLock)
{
    if (!pLock)
        return;
    QV_CALL(kSetActivityOwnership);
    DirectorArgPutInt(call.Args(), RemoteLow32(nActivityId));
    DirectorArgPutInt(call.Args(), RemoteLow32(pLock->LockId()));
    call.Run();
}

bool CRemoteDirector::PersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                                     int32_t nLockType, const std::string& sMessage, CApiError& error,
                                     bool bRecoveryTolerant)
{
    QV_CALL(kPersistentLock);
    DirectorArgPutInt(call.Args(), RemoteLow32(nAccountId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutInt(call.Args(), nPersistentType);
    DirectorArgPutInt(call.Args(), nLockType);
    DirectorArgPutString(call.Args(), sMessage);
    DirectorArgPutFlag(call.Args(), bRecoveryTolerant);
    if (!call.Run(&error))
        return false;
    DirectorArgGetError(call.Results(), error);
    return DirectorArgGetFlag(call.Results());
}

void CRemoteDirector::PersistentUnlock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType)
{
    QV_CALL(kPersistentUnlock);
    DirectorArgPutInt(call.Args(), RemoteLow32(nAccountId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutInt(call.Args(), nPersistentType);
    call.Run();
}

bool CRemoteDirector::IsPersistentLockValid(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                            int32_t nPersistentType, CApiError& error)
{
    QV_CALL(kIsPersistentLocked);
    DirectorArgPutInt(call.Args(), RemoteLow32(nAccountId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutInt(call.Args(), nPersistentType);
    if (!call.Run(&error))
        return false;
    DirectorArgGetError(call.Results(), error);
    return DirectorArgGetFlag(call.Results());
}

void CRemoteDirector::setPersistentLockStatus(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nStatus)
{
    QV_CALL(ksetPersistentLockStatus);
    DirectorArgPutInt(call.Args(), RemoteLow32(nAccountId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutInt(call.Args(), nStatus);
    call.Run();
}

void CRemoteDirector::GetLockList(std::vector<LockListItem>&) {}

namespace {
// A call without arguments whose one result is a flag; bFailure on failure.
bool RemoteFlagCall(CRemoteDirector& director, RemoteOp op, bool bFailure)
{
    CDirectorCall call(director, RemoteRowOf(op));
    if (!call.Run())
        return bFailure;
    return DirectorArgGetFlag(call.Results());
}
// A call with one flag argument and no result.
void RemoteSetFlagCall(CRemoteDirector& director, RemoteOp op, bool bValue)
{
    CDirectorCall call(director, RemoteRowOf(op));
    DirectorArgPutFlag(call.Args(), bValue);
    call.Run();
}
// A call with int32 arguments and no result.
void RemoteIntsCall(CRemoteDirector& director, RemoteOp op, std::initializer_list<int64_t> args)
{
    CDirectorCall call(director, RemoteRowOf(op));
    for (int64_t n : args)
        DirectorArgPutInt(call.Args(), RemoteLow32(n));
    call.Run();
}
// A call with int32 arguments whose one result is an int32.
int64_t RemoteIntResultCall(CRemoteDirector& director, RemoteOp op, std::initializer_list<int64_t> args, int64_t nFailure)
{
    CDirectorCall call(director, RemoteRowOf(op));
    for (int64_t n : args)
        DirectorArgPutInt(call.Args(), RemoteLow32(n));
    if (!call.Run())
        return nFailure;
    return DirectorArgGetInt(call.Results());
}
// A call with int32 arguments whose one result is an int64.
int64_t RemoteInt64ResultCall(CRemoteDirector& director, RemoteOp op, std::initializer_list<int64_t> args)
{
    CDirectorCall call(director, RemoteRowOf(op));
    for (int64_t n : args)
        DirectorArgPutInt(call.Args(), RemoteLow32(n));
    if (!call.Run())
        return 0;
    return DirectorArgGetInt64(call.Results());
}
} // namespace

bool CRemoteDirector::getSystemActivitiesEnabled() { return RemoteFlagCall(*this, RemoteOp::kgetSystemActivitiesEnabled, false); }
void CRemoteDirector::setSystemActivitiesEnabled(bool b) { RemoteSetFlagCall(*this, RemoteOp::ksetSystemActivitiesEnabled, b); }
bool CRemoteDirector::getSystemActivitiesState() { return RemoteFlagCall(*this, RemoteOp::kgetSystemActivitiesState, false); }
void CRemoteDirector::setSystemActivitiesState(bool b) { RemoteSetFlagCall(*this, RemoteOp::ksetSystemActivitiesState, b); }

void CRemoteDirector::GetZekBandwidthPercentage()
{
    QV_CALL(kGetZekBandwidthPercentage);
    call.Run();
}

void CRemoteDirector::CalculateQvSysGroupBandwidth(int32_t nGroupId)
{
    QV_CALL(kCalculateQvSysGroupBandwidth);
    DirectorArgPutInt(call.Args(), nGroupId);
    call.Run();
}

bool CRemoteDirector::isStorageLocked() { return RemoteFlagCall(*this, RemoteOp::kisStorageLocked, false); }

void CRemoteDirector::ForceOperatorRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                                           const char* pszFirstText, const char* pszSecondText)
{
    QV_CALL(kForceOperatorRefresh);
    DirectorArgPutInt(call.Args(), nKind);
    DirectorArgPutInt(call.Args(), nFirstNumber);
    DirectorArgPutInt(call.Args(), nSecondNumber);
    DirectorArgPutString(call.Args(), pszFirstText);
    DirectorArgPutString(call.Args(), pszSecondText);
    call.Run();
}

bool CRemoteDirector::Initialize() { return true; }
void CRemoteDirector::Shutdown() {}

int32_t CRemoteDirector::getDirectorStatus()
{
    return static_cast<int32_t>(RemoteIntResultCall(*this, RemoteOp::kgetDirectorStatus, {}, -1));
}

void CRemoteDirector::ResetDirectorStatus() {}

int32_t CRemoteDirector::getNextSysID(int32_t nKind)
{
    return static_cast<int32_t>(RemoteIntResultCall(*this, RemoteOp::kgetNextSysID, {nKind}, 0));
}

int32_t CRemoteDirector::getSysID(int32_t nKind)
{
    return static_cast<int32_t>(RemoteIntResultCall(*this, RemoteOp::kgetSysID, {nKind}, 0));
}

void CRemoteDirector::setSysID(int32_t nKind, int32_t nValue)
{
    RemoteIntsCall(*this, RemoteOp::ksetSysID, {nKind, nValue});
}

int64_t CRemoteDirector::RaiseSysID(int32_t, int64_t)
{
    CApiError error;
    SetNoConnectionError(error);
    ReportRemoteFailure(error, "RaiseSysID");
    return 0;
}

bool CRemoteDirector::IsUpgradeAllowed(int32_t) { return false; }

bool CRemoteDirector::canConnect(const std::string& sClientNumber, const std::string& sAccountNumber,
                                 uint32_t nAddress, CApiError& error)
{
    QV_CALL(kcanConnect);
    DirectorArgPutString(call.Args(), sClientNumber);
    DirectorArgPutString(call.Args(), sAccountNumber);
    DirectorArgPutInt(call.Args(), static_cast<int32_t>(nAddress));
    if (!call.Run(&error))
        return false;
    DirectorArgGetError(call.Results(), error);
    return DirectorArgGetFlag(call.Results());
}

bool CRemoteDirector::tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error)
{
    QV_CALL(ktryLogin);
    DirectorArgCursor& args = call.Args();
    DirectorArgPutString(args, login.sClientNumber);
    DirectorArgPutInt(args, RemoteLow32(login.nNodeId));
    DirectorArgPutString(args, login.sAccountNumber);
    DirectorArgPutBytes(args, login.privateCookie.data(), static_cast<int64_t>(login.privateCookie.size()));
    DirectorArgPutBytes(args, login.accountCookie.data(), static_cast<int64_t>(login.accountCookie.size()));
    DirectorArgPutBytes(args, login.description.data(), static_cast<int64_t>(login.description.size()));
    const int64_t nData = static_cast<int64_t>(login.sLoginData.size());
    // A block that does not fit is refused whole (overflow) rather than cut.
    DirectorArgPutInt(args, nData <= kDirectorArgBufferSize ? static_cast<int32_t>(nData) : -1);
    if (nData > kDirectorArgBufferSize)
        args.bOverflow = true;
    else
        DirectorArgPutBytes(args, login.sLoginData.data(), nData);
    DirectorArgPutInt(args, 0);
    DirectorArgPutFlag(args, login.bRegister);
    if (!call.Run(&error))
        return false;
    DirectorArgCursor& res = call.Results();
    DirectorArgGetError(res, error);
    char szNumber[64];
    DirectorArgGetString(res, szNumber, sizeof(szNumber));
    result.sClientNumber = szNumber;
    // These three count only as exactly 1.
    result.bRegistrationStored = DirectorArgGetInt(res) == 1;
    result.bUpgrade = DirectorArgGetInt(res) == 1;
    result.bOption = DirectorArgGetInt(res) == 1;
    return DirectorArgGetFlag(res);
}

bool CRemoteDirector::GetClientBandwidth(const std::string& sClientNumber, const std::string& sAccountNumber,
                               int64_t& nBandwidthLimit, CApiError& error, int32_t& nMultiple)
{
    QV_CALL(ktryLoginShort);
    DirectorArgPutString(call.Args(), sClientNumber);
    DirectorArgPutString(call.Args(), sAccountNumber);
    DirectorArgPutInt(call.Args(), RemoteLow32(nBandwidthLimit));
    if (!call.Run(&error))
        return false;
    nBandwidthLimit = DirectorArgGetInt(call.Results());
    DirectorArgGetError(call.Results(), error);
    nMultiple = static_cast<int32_t>(DirectorArgGetInt(call.Results()));
    return DirectorArgGetFlag(call.Results());
}

void CRemoteDirector::BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber, bool bOpen,
                                      int32_t nOptions, int32_t nMinutes)
{
    QV_CALL(kBoxRegistration);
    DirectorArgPutString(call.Args(), sAccountNumber);
    DirectorArgPutString(call.Args(), sClientNumber);
    DirectorArgPutFlag(call.Args(), bOpen);
    DirectorArgPutInt(call.Args(), static_cast<int16_t>(nOptions));
    DirectorArgPutInt(call.Args(), nMinutes);
    call.Run();
}

void CRemoteDirector::setMaxStoredSize(int64_t nBytes)
{
    QV_CALL(ksetMaxStoredSize);
    DirectorArgPutInt64(call.Args(), nBytes);
    call.Run();
}

int64_t CRemoteDirector::getMaxStoredSize() { return 0; }

void CRemoteDirector::getExternalIpAddrs(const std::string& sAddresses, int64_t nNodeId)
{
    QV_CALL(kgetExternalIpAddrs);
    const char* pszText = sAddresses.c_str();
    DirectorArgPutInt(call.Args(), RemoteLow32(nNodeId));
    DirectorArgPutInt(call.Args(), static_cast<int32_t>(strlen(pszText) + 1));
    DirectorArgPutString(call.Args(), pszText);
    call.Run();
}

void CRemoteDirector::InvalidateInternalCustomerList() { RemoteIntsCall(*this, RemoteOp::kInvalidateInternalCustomerList, {}); }
bool CRemoteDirector::UpdateBackupSize() { return RemoteFlagCall(*this, RemoteOp::kUpdateBackupSize, false); }

bool CRemoteDirector::IsClientToolEnabled(int64_t nBoxId, int32_t nToolBit)
{
    QV_CALL(kIsClientToolEnabled);
    DirectorArgPutInt(call.Args(), RemoteLow32(nBoxId));
    DirectorArgPutInt(call.Args(), nToolBit);
    if (!call.Run())
        return false;
    return DirectorArgGetFlag(call.Results());
}

namespace {
void RemoteSizeChange(CRemoteDirector& director, RemoteOp op, int64_t nBoxId, int64_t nSetId, int64_t nStored,
                int64_t nProtected, const char* pszFile, int nLine)
{
    CDirectorCall call(director, RemoteRowOf(op));
    DirectorArgPutInt(call.Args(), RemoteLow32(nBoxId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutInt64(call.Args(), nStored);
    DirectorArgPutInt64(call.Args(), nProtected);
    DirectorArgPutString(call.Args(), pszFile);
    DirectorArgPutInt(call.Args(), nLine);
    call.Run();
}
} // namespace

void CRemoteDirector::AddBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                                    const char* pszFile, int nLine)
{
    RemoteSizeChange(*this, RemoteOp::kAddBackupSize, nBoxId, nSetId, nStored, nProtected, pszFile, nLine);
}

void CRemoteDirector::SubBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                                    const char* pszFile, int nLine)
{
    RemoteSizeChange(*this, RemoteOp::kSubBackupSize, nBoxId, nSetId, nStored, nProtected, pszFile, nLine);
}

void CRemoteDirector::SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                                    const char* pszFile, int nLine)
{
    RemoteSizeChange(*this, RemoteOp::kSetBackupSize, nBoxId, nSetId, nStored, nProtected, pszFile, nLine);
}

void CRemoteDirector::SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nNative)
{
    QV_CALL(kSetBackupSizeNative);
    DirectorArgPutInt(call.Args(), RemoteLow32(nBoxId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutInt64(call.Args(), nNative);
    call.Run();
}

void CRemoteDirector::DelBackupSize(int64_t nBoxId) { RemoteIntsCall(*this, RemoteOp::kDelBackupSize, {nBoxId}); }
int64_t CRemoteDirector::GetStoredSize() { return RemoteInt64ResultCall(*this, RemoteOp::kGetStoredSize, {}); }

int64_t CRemoteDirector::GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    QV_CALL(kGetSizeInfo);
    if (!call.Run())
        return nStored;
    nStored = DirectorArgGetInt64(call.Results());
    nProtected = DirectorArgGetInt64(call.Results());
    nNative = DirectorArgGetInt64(call.Results());
    return nStored;
}

void CRemoteDirector::GetBoxSize(int64_t nBoxId, int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    QV_CALL(kGetBoxSize);
    DirectorArgPutInt(call.Args(), RemoteLow32(nBoxId));
    if (!call.Run())
        return;
    nStored = DirectorArgGetInt64(call.Results());
    nProtected = DirectorArgGetInt64(call.Results());
    nNative = DirectorArgGetInt64(call.Results());
}

int64_t CRemoteDirector::GetSetQvSize(int64_t nBoxId, int64_t nSetId)
{
    return RemoteInt64ResultCall(*this, RemoteOp::kGetSetQvSize, {nBoxId, nSetId});
}

int64_t CRemoteDirector::GetSetProtSize(int64_t nBoxId, int64_t nSetId)
{
    return RemoteInt64ResultCall(*this, RemoteOp::kGetSetProtSize, {nBoxId, nSetId});
}

int64_t CRemoteDirector::GetSetNativeSize(int64_t nBoxId, int64_t nSetId)
{
    return RemoteInt64ResultCall(*this, RemoteOp::kGetSetNativeSize, {nBoxId, nSetId});
}

bool CRemoteDirector::UpdateBoxLibSize(int64_t nBoxId, CApiError& error)
{
    QV_CALL(kUpdateBoxLibSize);
    DirectorArgPutInt(call.Args(), RemoteLow32(nBoxId));
    return call.Run(&error);
}

bool CRemoteDirector::CheckVersion(const std::string& sVersion, bool bCompareHere)
{
    if (bCompareHere)
        return g_LocalQvDirector.CheckVersion(sVersion);
    // A failed exchange answers 0, no mismatch (its row is written); the
    // join's own check tells the two apart (CompareVersion).
    CApiError error;
    return CompareVersion(sVersion, error) > 0;
}

int32_t CRemoteDirector::CompareVersion(const std::string& sVersion, CApiError& error)
{
    QV_CALL(kCheckVersion);
    DirectorArgPutString(call.Args(), sVersion);
    if (!call.Run(&error))
        return -1;
    return DirectorArgGetInt(call.Results()) != 0 ? 1 : 0;
}

void CRemoteDirector::setRecoveryStatus(int64_t nBoxId, int64_t nSetId, int32_t nState, bool)
{
    RemoteIntsCall(*this, RemoteOp::ksetRecoveryStatus, {nBoxId, nSetId, nState});
}

int32_t CRemoteDirector::getRecoveryStatus(int64_t nBoxId, int64_t nSetId)
{
    return static_cast<int32_t>(RemoteIntResultCall(*this, RemoteOp::kgetRecoveryStatus, {nBoxId, nSetId}, 0));
}

bool CRemoteDirector::NextRecovery(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                                   int32_t)
{
    QV_CALL(kNextRecovery);
    if (!call.Run())
        return false;
    nAccountId = DirectorArgGetInt(call.Results());
    nBoxId = DirectorArgGetInt(call.Results());
    nSetId = DirectorArgGetInt(call.Results());
    sSetName = DirectorArgGetString(call.Results(), kDirectorTextBuffer);
    return DirectorArgGetFlag(call.Results());
}

bool CRemoteDirector::isRecovery() { return RemoteFlagCall(*this, RemoteOp::kisRecovery, true); }

bool CRemoteDirector::NextSysAdm(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, int64_t& nOptions,
                                 std::string& sText, int32_t)
{
    QV_CALL(kNextSysAdm);
    if (!call.Run())
        return false;
    if (!DirectorArgGetFlag(call.Results()))
        return false;
    nAccountId = DirectorArgGetInt(call.Results());
    nBoxId = DirectorArgGetInt(call.Results());
    nSetId = DirectorArgGetInt(call.Results());
    nOptions = DirectorArgGetInt(call.Results());
    sText = DirectorArgGetString(call.Results(), kDirectorTextBuffer);
    return true;
}

bool CRemoteDirector::updateSysAdmin(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool)
{
    CDirectorCall call(*this, RemoteRowOf(RemoteOp::kupdateSysAdmin));
    for (int64_t n : {static_cast<int64_t>(nMode), nOptions, nBoxId, nSetId})
        DirectorArgPutInt(call.Args(), RemoteLow32(n));
    if (!call.Run())
        return false;
    return DirectorArgGetFlag(call.Results());
}

void CRemoteDirector::registerSysAdmin(int64_t nActivityId) { RemoteIntsCall(*this, RemoteOp::kregisterSysAdmin, {nActivityId}); }

bool CRemoteDirector::NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId)
{
    QV_CALL(kNextHealing);
    DirectorArgPutInt(call.Args(), RemoteLow32(static_cast<int64_t>(nFlags)));
    DirectorArgPutInt(call.Args(), RemoteLow32(nActivityId));
    if (!call.Run())
        return false;
    if (!DirectorArgGetFlag(call.Results()))
        return false;
    DirectorArgGetHealing(call.Results(), entry);
    entry.resume_pending = entry.resumed;
    return true;
}

bool CRemoteDirector::UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId)
{
    QV_CALL(kUpdateHealing);
    DirectorArgPutHealing(call.Args(), entry);
    DirectorArgPutInt(call.Args(), nEvent);
    DirectorArgPutInt(call.Args(), RemoteLow32(nActivityId));
    if (!call.Run())
        return false;
    HealingEntry updated = entry;
    DirectorArgGetHealing(call.Results(), updated);
    entry = updated;
    return DirectorArgGetFlag(call.Results());
}

bool CRemoteDirector::NeedHealing(uint64_t nFlags)
{
    QV_CALL(kNeedHealing);
    DirectorArgPutInt(call.Args(), RemoteLow32(static_cast<int64_t>(nFlags)));
    if (!call.Run())
        return false;
    return DirectorArgGetFlag(call.Results());
}

int64_t CRemoteDirector::getCurrentTime()
{
    QV_CALL(kgetCurrentTime);
    if (!call.Run())
        return static_cast<int64_t>(time(nullptr));
    return DirectorArgGetInt(call.Results());
}

bool CRemoteDirector::ReplicationCheckClient(const std::string& sBoxNumber, CApiError& error, bool bFlag)
{
    QV_CALL(kReplicationCheckClient);
    DirectorArgPutString(call.Args(), sBoxNumber);
    DirectorArgPutFlag(call.Args(), bFlag);
    if (!call.Run(&error))
        return false;
    DirectorArgGetError(call.Results(), error);
    return DirectorArgGetFlag(call.Results());
}

bool CRemoteDirector::ReplicationCheckBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error,
                                                bool bFlag)
{
    QV_CALL(kReplicationCheckBackupset);
    DirectorArgPutInt(call.Args(), RemoteLow32(nAccountId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nBoxId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutFlag(call.Args(), bFlag);
    if (!call.Run(&error))
        return false;
    DirectorArgGetError(call.Results(), error);
    return DirectorArgGetFlag(call.Results());
}

bool CRemoteDirector::ReplicationNextRequest(ReplicationRequest& out, bool bFlag)
{
    QV_CALL(kReplicationNextRequest);
    DirectorArgPutReplication(call.Args(), out);
    DirectorArgPutFlag(call.Args(), bFlag);
    if (!call.Run())
        return false;
    DirectorArgGetReplication(call.Results(), out);
    return DirectorArgGetFlag(call.Results());
}

void CRemoteDirector::ReplicationPutRequest(const ReplicationRequest& request, bool bUrgent)
{
    QV_CALL(kReplicationPutRequest);
    DirectorArgPutReplication(call.Args(), request);
    DirectorArgPutFlag(call.Args(), bUrgent);
    call.Run();
}

void CRemoteDirector::ReplicationAddBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int32_t nKind)
{
    if (!Settings().GetBool(kRemoteReplicationOn))
        return;
    RemoteIntsCall(*this, RemoteOp::kReplicationAddBackupset, {nAccountId, nBoxId, nSetId, nKind});
}

void CRemoteDirector::ReplicationGetRequests(std::vector<ReplicationRequest>&) {}

void CRemoteDirector::reloadQvConfig(const std::string& sText, CApiError& error)
{
    QV_CALL(kreloadQvConfig);
    DirectorArgPutString(call.Args(), sText);
    if (!call.Run(&error))
        return;
    DirectorArgGetError(call.Results(), error);
}

void CRemoteDirector::InvalidateExtRootCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    RemoteIntsCall(*this, RemoteOp::kInvalidateExtRootCache, {nAccountId, nBoxId, nSetId});
}

void CRemoteDirector::EnableExtLinkCache() { RemoteIntsCall(*this, RemoteOp::kEnableExtLinkCache, {}); }
void CRemoteDirector::DisableExtLinkCache() { RemoteIntsCall(*this, RemoteOp::kDisableExtLinkCache, {}); }
void CRemoteDirector::RetireStorageAdd(int64_t nLocationId) { RemoteIntsCall(*this, RemoteOp::kRetireStorageAdd, {nLocationId}); }
void CRemoteDirector::RetireStorageCancel(int64_t nLocationId) { RemoteIntsCall(*this, RemoteOp::kRetireStorageCancel, {nLocationId}); }

bool CRemoteDirector::RetireStorageNext(RetireStorageRequest& out)
{
    QV_CALL(kRetireStorageNext);
    DirectorArgPutRetire(call.Args(), out);
    if (!call.Run())
        return false;
    DirectorArgGetRetire(call.Results(), out);
    return DirectorArgGetFlag(call.Results());
}

void CRemoteDirector::RetireStorageStatus(const RetireStorageRequest& request, bool bOk)
{
    QV_CALL(kRetireStorageStatus);
    DirectorArgPutRetire(call.Args(), request);
    DirectorArgPutFlag(call.Args(), bOk);
    call.Run();
}

void CRemoteDirector::RetireStorageProgress(const RetireStorageRequest& request, int64_t nDoneCount,
                                            int64_t nDoneBytes)
{
    QV_CALL(kRetireStorageProgress);
    DirectorArgPutRetire(call.Args(), request);
    DirectorArgPutInt(call.Args(), RemoteLow32(nDoneCount));
    DirectorArgPutInt64(call.Args(), nDoneBytes);
    call.Run();
}

void CRemoteDirector::RetireStorageList(RetireStorageMap& out) { out.clear(); }
void CRemoteDirector::AddMonitoredErrors(int64_t nCount) { TryAddMonitoredErrors(nCount); }

bool CRemoteDirector::TryAddMonitoredErrors(int64_t nCount)
{
    QV_CALL(kAddMonitoredErrors);
    DirectorArgPutInt(call.Args(), RemoteLow32(nCount));
    return call.Run();
}

// The quota rows are the system database's, the same on every node; the
// sizes are the director's (GetBoxSize through this director).
bool CRemoteDirector::CheckCustomerQuota(int64_t nAccountId, CApiError& error)
{
    return CQuotaChecker(*this).CheckCustomerQuota(nAccountId, error);
}

bool CRemoteDirector::CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    return CQuotaChecker(*this).CheckClientQuota(nAccountId, nClientId, error);
}

bool CRemoteDirector::CheckSizeCookie(int64_t nClientId, int64_t nSetId, const std::string& sCookie, CApiError& error)
{
    QV_CALL(kCheckSizeCookie);
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutString(call.Args(), sCookie);
    if (!call.Run(&error))
        return false;
    // The cookie as the director left it: the caller's is read-only here.
    DirectorArgGetString(call.Results(), kDirectorTextBuffer);
    DirectorArgGetError(call.Results(), error);
    return DirectorArgGetFlag(call.Results());
}

bool CRemoteDirector::GetSizeCookie(int64_t nClientId, int64_t nSetId, std::string& sCookie, CApiError& error)
{
    QV_CALL(kGetSizeCookie);
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutInt(call.Args(), RemoteLow32(nSetId));
    DirectorArgPutString(call.Args(), sCookie);
    if (!call.Run(&error))
        return false;
    sCookie = DirectorArgGetString(call.Results(), kDirectorTextBuffer);
    DirectorArgGetError(call.Results(), error);
    return DirectorArgGetFlag(call.Results());
}

bool CRemoteDirector::Validate2FAPasscode(int64_t nClientId, const std::string& sUserName, const std::string& sPasscode,
                                          CApiError& error, bool bAdministrator, bool bCheckOnly)
{
    QV_CALL(kValidate2FAPasscode);
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutString(call.Args(), sUserName);
    DirectorArgPutString(call.Args(), sPasscode);
    DirectorArgPutFlag(call.Args(), bAdministrator);
    DirectorArgPutFlag(call.Args(), bCheckOnly);
    if (!call.Run(&error))
        return false;
    if (DirectorArgGetFlag(call.Results()))
        return true;
    DirectorArgGetError(call.Results(), error);
    return false;
}

bool CRemoteDirector::Request2FAPasscode(int64_t nClientId, const std::string& sUserName, std::string& sAddress,
                                         CApiError& error, bool bAdministrator, int32_t nUses)
{
    QV_CALL(kRequest2FAPasscode);
    DirectorArgPutInt(call.Args(), RemoteLow32(nClientId));
    DirectorArgPutString(call.Args(), sUserName);
    DirectorArgPutFlag(call.Args(), bAdministrator);
    DirectorArgPutInt(call.Args(), nUses);
    if (!call.Run(&error))
        return false;
    if (DirectorArgGetFlag(call.Results())) {
        sAddress = DirectorArgGetString(call.Results(), kDirectorTextBuffer);
        return true;
    }
    DirectorArgGetError(call.Results(), error);
    return false;
}

int32_t CRemoteDirector::CheckDeleteLock(int64_t nAccountId, int64_t nClientId)
{
    return static_cast<int32_t>(
        RemoteIntResultCall(*this, RemoteOp::kCheckDeleteLock, {nAccountId, nClientId}, kDeleteLockAccount));
}

void CRemoteDirector::updateLeafStatus(int64_t nNodeId, const LeafStatusReport& report)
{
    QV_CALL(kupdateLeafStatus);
    DirectorArgPutInt(call.Args(), RemoteLow32(nNodeId));
    DirectorArgPutLeafStatus(call.Args(), report);
    call.Run();
}

namespace {
constexpr RemoteRow kRemoteRows[] = {
#define QV_REMOTE_ROW(op, code, text, addName, quiet) {&#op[1], code, text, addName, quiet},
#include "qvsystem/director/remoterows.inc"
#undef QV_REMOTE_ROW
};
static_assert(sizeof(kRemoteRows) / sizeof(kRemoteRows[0]) == static_cast<size_t>(RemoteOp::kCount));
} // namespace

const RemoteRow& RemoteRowOf(RemoteOp op)
{
    return kRemoteRows[static_cast<size_t>(op)];
}

const RemoteRow* RemoteRows(int& nCount)
{
    nCount = static_cast<int>(sizeof(kRemoteRows) / sizeof(kRemoteRows[0]));
    return kRemoteRows;
}
