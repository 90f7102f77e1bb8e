// The director node's executor of the leaves' director requests.
#include "cluster/directorexecutor.h"

#include <cstring>
#include <vector>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"
#include "cluster/nodedispatcher.h"
#include "cluster/lockarray.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/directorargs.h"
#include "qvsystem/director/directorcodes.h"
#include "qvsystem/director/director.h"

static_assert(kDirectorRequestBufferSize == kDirectorArgBufferSize, "the records carry the packed buffer");
// The cursors are set up from the length field alone (DirectorArgBegin), so the packed buffer has
// to start right after its 4 bytes, with no padding between.
static_assert(offsetof(QvDirectorRequestReq, m_abBuffer) == offsetof(QvDirectorRequestReq, m_nLength) + 4,
              "the request's buffer follows its length field");
static_assert(offsetof(QvDirectorRequestResp, m_abBuffer) == offsetof(QvDirectorRequestResp, m_nLength) + 4,
              "the response's buffer follows its length field");

namespace {

constexpr int32_t kExecutorErrorType = 0x301;

// Keeps the low 32 bits, going through unsigned types so that nothing overflows: 0x100000005
// becomes 5, 0xFFFFFFFF becomes -1, and -1 stays -1.
int32_t ExecLow32(int64_t nValue)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(nValue)));
}

// One director request while it runs: one cursor walks the packed arguments, the other fills the
// results. The packet names no fields, so the order of the reads and writes is the format itself;
// adding, dropping or swapping one shifts everything after it and has to be matched by the node
// that packs the request.
class CExecution {
public:
    CExecution(const std::shared_ptr<Api_Manager>& pLink, const QvDirectorRequest_Request_Msg& request,
               QvDirectorRequest_Response_Msg& response, CQvDirector& director, CLockArray& locks)
        : m_pLink(pLink), m_Response(response), m_Director(director), m_Locks(locks)
    {
        // The cursor type serves reading and writing alike and wants a length it may write, hence
        // the cast. This class uses the argument cursor for reads only.
        DirectorArgBegin(a, const_cast<int32_t&>(request.m_Header.m_nLength));
        DirectorArgBegin(r, response.m_Header.m_nLength);
    }

    // False for a code without an operation.
    bool Run(int64_t nCode);
    // Closes the results. Execute calls it only when the request ran and left no error in the
    // response.
    void Finish() { DirectorArgEnd(r); }

private:
    int64_t Int() { return DirectorArgGetInt(a); }
    bool Flag() { return DirectorArgGetFlag(a); }
    std::string Text(size_t nSize = kDirectorTextBuffer) { return DirectorArgGetString(a, nSize); }
    // Cuts the value to 32 bits. Sizes that may need more are packed with DirectorArgPutInt64
    // instead.
    void PutInt(int64_t n) { DirectorArgPutInt(r, ExecLow32(n)); }
    void PutFlag(bool b) { DirectorArgPutFlag(r, b); }

    void TryLogin();
    void LockBackupSet();

    // Refers to Execute's own copy of the pointer, which is declared before this object and so
    // outlives it.
    const std::shared_ptr<Api_Manager>& m_pLink;
    QvDirectorRequest_Response_Msg& m_Response;
    CQvDirector& m_Director;
    CLockArray& m_Locks;
    DirectorArgCursor a;   // the arguments
    DirectorArgCursor r;   // the results
};

// Unpacks a login, passes it to the director and packs the outcome. A refused login is an ordinary
// result: its error is packed among the results, while m_Response.m_Error is set only when the
// packet itself cannot be used.
void CExecution::TryLogin()
{
    SClientLogin login;
    login.sClientNumber = Text();
    login.nNodeId = Int();
    login.sAccountNumber = Text();
    // The three fixed fields are read by the size of their arrays, as the packet gives no length
    // for them. Changing one of these sizes moves every argument behind it.
    DirectorArgGetBytes(a, login.privateCookie.data(), static_cast<int64_t>(login.privateCookie.size()));
    DirectorArgGetBytes(a, login.accountCookie.data(), static_cast<int64_t>(login.accountCookie.size()));
    DirectorArgGetBytes(a, login.description.data(), static_cast<int64_t>(login.description.size()));
    const int64_t nData = Int();
    // A length below 1 carries no data.  One that passes the buffer's end
    // is refused before a byte of it is read.
    if (nData > a.Remaining()) {
        // With this error set, Execute sends the reply without results, and the director is not
        // asked.
        SetKeyError(m_Response.m_Error, kExecutorErrorType, "QVERR_INVALID_DATA_LEN");
        return;
    }
    if (nData > 0) {
        // The length is known to fit the rest of the buffer by now, so a packet cannot ask for
        // more memory than it carries.
        login.sLoginData.resize(static_cast<size_t>(nData));
        DirectorArgGetBytes(a, login.sLoginData.data(), nData);
    }
    // Still has to be read, so that the cursor stands on the flag that follows.
    Int();   // not used
    login.bRegister = Flag();
    SClientLoginResult result;
    CApiError error;
    const bool bOk = m_Director.tryLogin(login, result, error);
    DirectorArgPutError(r, error);
    char szNumber[64] = {};
    // At most 63 characters are copied into the zeroed array, so the text is terminated even when
    // it is cut: a number of 70 characters is sent as its first 63.
    strncpy(szNumber, result.sClientNumber.c_str(), sizeof(szNumber) - 1);
    DirectorArgPutString(r, szNumber);
    PutFlag(result.bRegistrationStored);
    PutFlag(result.bUpgrade);
    PutFlag(result.bOption);
    PutFlag(bOk);
}

// Takes a lock for another node. The lock object stays on this node in m_Locks and the caller gets
// its id, which it later sends back with kUnlockBackupSet or kSetActivityOwnership.
void CExecution::LockBackupSet()
{
    const int64_t nAccountId = Int();
    const int64_t nClientId = Int();
    const int64_t nSetId = Int();
    const int32_t nMode = static_cast<int32_t>(Int());
    const int32_t nLockType = static_cast<int32_t>(Int());
    const std::string sName = Text();
    const int64_t nActivityId = Int();
    const bool bIgnoreRecovery = Flag();
    // The only handle until AddLock is called; if the lock is not added to the array, it is let go
    // when this method returns.
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    const bool bLocked = m_Director.LockBackupSet(nAccountId, nClientId, nSetId, nMode, nLockType, sName, pLock,
                                                  error, nActivityId, bIgnoreRecovery);
    if (bLocked && pLock) {
        // Kept only while the link is connected; otherwise the lock goes
        // with this handle.
        m_Locks.AddLock(m_pLink, pLock);
        PutFlag(true);
        PutInt(pLock->LockId());
    } else {
        // A failure packs the same three results, with -1 for the id, so the reply has one layout
        // in both cases.
        PutFlag(false);
        PutInt(-1);
    }
    DirectorArgPutError(r, error);
}

// Reads the arguments of one code, calls the director and packs what it returns. C++ does not fix
// the order in which the arguments of a call are evaluated, so at most one read stands inside a
// call and the ones before it go into locals first. Two reads in one call could swap arguments
// without any error. Codes that return nothing leave the results empty, and the reply then only
// says that the call was made.
bool CExecution::Run(int64_t nCode)
{
    namespace dc = directorcode;
    CQvDirector& d = m_Director;
    // The director's own error. Cases pack it as a result; it is not put into m_Response.m_Error,
    // because Execute would then drop all results, including the flag.
    CApiError error;
    switch (nCode) {
    case dc::kInvalidateInternalCustomerList:
        d.InvalidateInternalCustomerList();
        return true;
    case dc::kcanConnect: {
        const std::string sClient = Text();
        const std::string sAccount = Text();
        const uint32_t nAddress = static_cast<uint32_t>(DirectorArgGetUInt(a));
        const bool bOk = d.canConnect(sClient, sAccount, nAddress, error);
        DirectorArgPutError(r, error);
        PutFlag(bOk);
        return true;
    }
    // Runs no login: it asks the director for the client's bandwidth. The limit goes in as the
    // caller's value and comes back as the director leaves it.
    case dc::ktryLoginShort: {
        const std::string sClient = Text();
        const std::string sAccount = Text();
        int64_t nLimit = Int();
        int32_t nMultiple = 0;
        const bool bOk = d.GetClientBandwidth(sClient, sAccount, nLimit, error, nMultiple);
        PutInt(nLimit);
        DirectorArgPutError(r, error);
        PutInt(nMultiple);
        PutFlag(bOk);
        return true;
    }
    case dc::ktryLogin:
        TryLogin();
        return true;
    case dc::kLockBackupSet:
        LockBackupSet();
        return true;
    case dc::kUnlockBackupSet:
        // The id is the one packed by LockBackupSet.
        m_Locks.RemoveLock(Int());
        return true;
    case dc::kSetActivityOwnership: {
        const int64_t nActivityId = Int();
        // A lock cannot travel between nodes, so the caller names it by id and the object is
        // looked up in the array here.
        d.SetActivityOwnership(nActivityId, m_Locks.FindLock(Int()));
        return true;
    }
    case dc::kPersistentLock: {
        // Declarators in one declaration are initialized from left to right, so these three reads
        // have a fixed order, unlike reads in an argument list.
        const int64_t nAccount = Int(), nClient = Int(), nSet = Int();
        const int32_t nType = static_cast<int32_t>(Int());
        const int32_t nLockType = static_cast<int32_t>(Int());
        const std::string sMessage = Text();
        const bool bTolerant = Flag();
        const bool bOk = d.PersistentLock(nAccount, nClient, nSet, nType, nLockType, sMessage, error, bTolerant);
        DirectorArgPutError(r, error);
        PutFlag(bOk);
        return true;
    }
    case dc::kPersistentUnlock: {
        const int64_t nAccount = Int(), nClient = Int(), nSet = Int();
        d.PersistentUnlock(nAccount, nClient, nSet, static_cast<int32_t>(Int()));
        return true;
    }
    case dc::kIsPersistentLocked: {
        const int64_t nAccount = Int(), nClient = Int(), nSet = Int();
        const bool bOk = d.IsPersistentLockValid(nAccount, nClient, nSet, static_cast<int32_t>(Int()), error);
        DirectorArgPutError(r, error);
        PutFlag(bOk);
        return true;
    }
    case dc::ksetPersistentLockStatus: {
        const int64_t nAccount = Int(), nClient = Int(), nSet = Int();
        d.setPersistentLockStatus(nAccount, nClient, nSet, static_cast<int32_t>(Int()));
        return true;
    }
    case dc::kIsClientToolEnabled: {
        const int64_t nClient = Int();
        PutFlag(d.IsClientToolEnabled(nClient, static_cast<int32_t>(Int())));
        return true;
    }
    case dc::kgetSystemActivitiesState:
        PutFlag(d.getSystemActivitiesState());
        return true;
    case dc::ksetSystemActivitiesState:
        d.setSystemActivitiesState(Flag());
        return true;
    case dc::kgetSystemActivitiesEnabled:
        PutFlag(d.getSystemActivitiesEnabled());
        return true;
    case dc::ksetSystemActivitiesEnabled:
        d.setSystemActivitiesEnabled(Flag());
        return true;
    // Three codes share one argument layout and differ only in the director's method. Both sizes
    // are read as 64-bit values, and the file and line come from the packet, so the director is
    // given the caller's and not this place.
    case dc::kAddBackupSize:
    case dc::kSubBackupSize:
    case dc::kSetBackupSize: {
        const int64_t nClient = Int(), nSet = Int();
        const int64_t nStored = DirectorArgGetInt64(a);
        const int64_t nProtected = DirectorArgGetInt64(a);
        const std::string sFile = Text();
        const int nLine = static_cast<int>(Int());
        if (nCode == dc::kAddBackupSize)
            d.AddBackupSize(nClient, nSet, nStored, nProtected, sFile.c_str(), nLine);
        else if (nCode == dc::kSubBackupSize)
            d.SubBackupSize(nClient, nSet, nStored, nProtected, sFile.c_str(), nLine);
        else
            d.SetBackupSize(nClient, nSet, nStored, nProtected, sFile.c_str(), nLine);
        return true;
    }
    case dc::kSetBackupSizeNative: {
        const int64_t nClient = Int(), nSet = Int();
        d.SetBackupSize(nClient, nSet, DirectorArgGetInt64(a));
        return true;
    }
    case dc::kDelBackupSize:
        d.DelBackupSize(Int());
        return true;
    case dc::kGetStoredSize:
        DirectorArgPutInt64(r, d.GetStoredSize());
        return true;
    case dc::kUpdateBackupSize:
        PutFlag(d.UpdateBackupSize());
        return true;
    case dc::kBoxRegistration: {
        const std::string sAccount = Text(2048);
        const std::string sClient = Text(2048);
        const bool bOpen = Flag();
        const int32_t nOptions = static_cast<int32_t>(Int());
        d.BoxRegistration(sAccount, sClient, bOpen, nOptions, static_cast<int32_t>(Int()));
        return true;
    }
    case dc::kGetBoxSize: {
        // Starts at 0, so that defined values are packed whatever the director fills in.
        int64_t nStored = 0, nProtected = 0, nNative = 0;
        d.GetBoxSize(Int(), nStored, nProtected, nNative);
        DirectorArgPutInt64(r, nStored);
        DirectorArgPutInt64(r, nProtected);
        DirectorArgPutInt64(r, nNative);
        return true;
    }
    case dc::kGetSetQvSize:
    case dc::kGetSetProtSize:
    case dc::kGetSetNativeSize: {
        const int64_t nClient = Int(), nSet = Int();
        DirectorArgPutInt64(r, nCode == dc::kGetSetQvSize     ? d.GetSetQvSize(nClient, nSet)
                               : nCode == dc::kGetSetProtSize ? d.GetSetProtSize(nClient, nSet)
                                                              : d.GetSetNativeSize(nClient, nSet));
        return true;
    }
    case dc::kCheckVersion:
        // Packed as an integer and not as a flag, unlike most other yes/no results here; the
        // reader has to unpack it the same way.
        PutInt(d.CheckVersion(Text()) ? 1 : 0);
        return true;
    case dc::kForceOperatorRefresh: {
        const int32_t nKind = static_cast<int32_t>(Int());
        const int32_t nFirst = static_cast<int32_t>(Int());
        const int32_t nSecond = static_cast<int32_t>(Int());
        const std::string sFirst = Text(33);
        const std::string sSecond = Text(39);
        d.ForceOperatorRefresh(nKind, nFirst, nSecond, sFirst.c_str(), sSecond.c_str());
        return true;
    }
    case dc::ksetRecoveryStatus: {
        const int64_t nClient = Int(), nSet = Int();
        // The last argument is not in the packet but fixed here, as it is for NextRecovery,
        // NextSysAdm and updateSysAdmin below.
        d.setRecoveryStatus(nClient, nSet, static_cast<int32_t>(Int()), false);
        return true;
    }
    case dc::kgetRecoveryStatus: {
        const int64_t nClient = Int();
        PutInt(d.getRecoveryStatus(nClient, Int()));
        return true;
    }
    case dc::kNextRecovery: {
        int64_t nAccount = 0, nClient = 0, nSet = 0;
        std::string sName;
        const bool bFound = d.NextRecovery(nAccount, nClient, nSet, sName, 0);
        // All fields are packed even when nothing was found, with the flag last, so the reply has
        // one layout.
        PutInt(nAccount);
        PutInt(nClient);
        PutInt(nSet);
        DirectorArgPutString(r, sName);
        PutFlag(bFound);
        return true;
    }
    case dc::kisRecovery:
        PutFlag(d.isRecovery());
        return true;
    case dc::kNextSysAdm: {
        int64_t nAccount = 0, nClient = 0, nSet = 0, nOptions = 0;
        std::string sText;
        const bool bFound = d.NextSysAdm(nAccount, nClient, nSet, nOptions, sText, 0);
        // Here the flag comes first and the fields follow only when something was found. The
        // reader has to look at the flag before it reads on, the reverse of kNextRecovery.
        PutFlag(bFound);
        if (bFound) {
            PutInt(nAccount);
            PutInt(nClient);
            PutInt(nSet);
            PutInt(nOptions);
            DirectorArgPutString(r, sText);
        }
        return true;
    }
    case dc::kupdateSysAdmin: {
        const int32_t nMode = static_cast<int32_t>(Int());
        const int64_t nOptions = Int(), nClient = Int(), nSet = Int();
        PutFlag(d.updateSysAdmin(nMode, nOptions, nClient, nSet, false));
        return true;
    }
    case dc::kgetNextSysID:
        PutInt(d.getNextSysID(static_cast<int32_t>(Int())));
        return true;
    case dc::kgetSysID:
        PutInt(d.getSysID(static_cast<int32_t>(Int())));
        return true;
    case dc::ksetSysID: {
        const int32_t nKind = static_cast<int32_t>(Int());
        d.setSysID(nKind, static_cast<int32_t>(Int()));
        return true;
    }
    case dc::kNextHealing: {
        const uint64_t nFlags = static_cast<uint64_t>(DirectorArgGetUInt(a));
        const int64_t nActivityId = Int();
        HealingEntry entry;
        const bool bFound = d.NextHealing(entry, nFlags, nActivityId);
        // Flag first, then the entry only if there is one, as with kNextSysAdm.
        PutFlag(bFound);
        if (bFound)
            DirectorArgPutHealing(r, entry);
        return true;
    }
    case dc::kUpdateHealing: {
        HealingEntry entry;
        DirectorArgGetHealing(a, entry);
        // Derived from resumed before the director sees the entry, so whatever the unpacking left
        // in this field is replaced.
        entry.resume_pending = entry.resumed;
        const int32_t nEvent = static_cast<int32_t>(Int());
        const bool bOk = d.UpdateHealing(entry, nEvent, Int());
        // The entry goes back in either case, since the director may have changed it, and the flag
        // follows it.
        DirectorArgPutHealing(r, entry);
        PutFlag(bOk);
        return true;
    }
    case dc::kNeedHealing:
        PutFlag(d.NeedHealing(static_cast<uint64_t>(DirectorArgGetUInt(a))));
        return true;
    case dc::kgetCurrentTime:
        PutInt(d.getCurrentTime());
        return true;
    case dc::kgetExternalIpAddrs: {
        const int64_t nNode = Int();
        const int64_t nSize = Int();
        // The size comes from the packet and is held to the range 1 to 1024: 0 or -5 gives 1, 256
        // stays, 5000 gives 1024.
        const size_t nLimit = nSize < 1 ? 1 : (nSize > 1024 ? 1024 : static_cast<size_t>(nSize));
        d.getExternalIpAddrs(Text(nLimit), nNode);
        return true;
    }
    case dc::kgetDirectorStatus:
        PutInt(d.getDirectorStatus());
        return true;
    case dc::kregisterSysAdmin:
        d.registerSysAdmin(Int());
        return true;
    case dc::kupdateLeafStatus: {
        const int64_t nNode = Int();
        LeafStatusReport report;
        // Unpacked before the check below, which needs only the node number; a dropped report is
        // still answered as a success without results.
        DirectorArgGetLeafStatus(a, report);
        // A node reports only its own words: a report naming another node
        // than the one whose link carried it is dropped.
        int64_t nLinkNode = 0;
        // For example, a report that names node 5 but arrives on the link of node 3 does not reach
        // updateLeafStatus.
        if (m_pLink && g_ClusterManager.FindNodeOfConnection(m_pLink->GetUniqueID(), nLinkNode) &&
            nLinkNode != nNode)
            return true;
        d.updateLeafStatus(nNode, report);
        return true;
    }
    case dc::kUpdateBoxLibSize:
        d.UpdateBoxLibSize(Int(), error);
        return true;
    case dc::kisStorageLocked:
        PutFlag(d.isStorageLocked());
        return true;
    case dc::kReplicationCheckClient: {
        const std::string sClient = Text();
        const bool bOk = d.ReplicationCheckClient(sClient, error, Flag());
        DirectorArgPutError(r, error);
        PutFlag(bOk);
        return true;
    }
    case dc::kReplicationCheckBackupset: {
        const int64_t nAccount = Int(), nClient = Int(), nSet = Int();
        const bool bOk = d.ReplicationCheckBackupset(nAccount, nClient, nSet, error, Flag());
        DirectorArgPutError(r, error);
        PutFlag(bOk);
        return true;
    }
    case dc::kReplicationNextRequest: {
        ReplicationRequest request;
        DirectorArgGetReplication(a, request);
        const bool bFound = d.ReplicationNextRequest(request, Flag());
        // The request is both argument and result: it is sent back as the director leaves it,
        // found or not, with the flag behind it.
        DirectorArgPutReplication(r, request);
        PutFlag(bFound);
        return true;
    }
    case dc::kReplicationPutRequest: {
        ReplicationRequest request;
        DirectorArgGetReplication(a, request);
        d.ReplicationPutRequest(request, Flag());
        return true;
    }
    case dc::kReplicationAddBackupset: {
        const int64_t nAccount = Int(), nClient = Int(), nSet = Int();
        d.ReplicationAddBackupset(nAccount, nClient, nSet, static_cast<int32_t>(Int()));
        return true;
    }
    case dc::kreloadQvConfig:
        d.reloadQvConfig(Text(), error);
        // No flag is packed here; the error is the whole result.
        DirectorArgPutError(r, error);
        return true;
    case dc::kInvalidateExtRootCache: {
        const int64_t nAccount = Int(), nClient = Int();
        d.InvalidateExtRootCache(nAccount, nClient, Int());
        return true;
    }
    case dc::kRetireStorageAdd:
        d.RetireStorageAdd(Int());
        return true;
    case dc::kRetireStorageCancel:
        d.RetireStorageCancel(Int());
        return true;
    case dc::kRetireStorageNext: {
        RetireStorageRequest request;
        DirectorArgGetRetire(a, request);
        const bool bFound = d.RetireStorageNext(request);
        // Same pattern as kReplicationNextRequest: the record goes in, comes back and is followed
        // by the flag.
        DirectorArgPutRetire(r, request);
        PutFlag(bFound);
        return true;
    }
    case dc::kRetireStorageStatus: {
        RetireStorageRequest request;
        DirectorArgGetRetire(a, request);
        d.RetireStorageStatus(request, Flag());
        return true;
    }
    case dc::kRetireStorageProgress: {
        RetireStorageRequest request;
        DirectorArgGetRetire(a, request);
        // Read into a local because the 64-bit value that follows it is read inside the call.
        const int64_t nCount = Int();
        d.RetireStorageProgress(request, nCount, DirectorArgGetInt64(a));
        return true;
    }
    case dc::kEnableExtLinkCache:
        d.EnableExtLinkCache();
        return true;
    case dc::kDisableExtLinkCache:
        d.DisableExtLinkCache();
        return true;
    case dc::kCheckSizeCookie: {
        const int64_t nClient = Int(), nSet = Int();
        const std::string sCookie = Text();
        const bool bOk = d.CheckSizeCookie(nClient, nSet, sCookie, error);
        // The cookie is const here and goes back unchanged. kGetSizeCookie has the same reply
        // layout, but there the director may replace the cookie.
        DirectorArgPutString(r, sCookie);
        DirectorArgPutError(r, error);
        PutFlag(bOk);
        return true;
    }
    case dc::kGetSizeCookie: {
        const int64_t nClient = Int(), nSet = Int();
        std::string sCookie = Text();
        const bool bOk = d.GetSizeCookie(nClient, nSet, sCookie, error);
        DirectorArgPutString(r, sCookie);
        DirectorArgPutError(r, error);
        PutFlag(bOk);
        return true;
    }
    case dc::kGetZekBandwidthPercentage:
        d.GetZekBandwidthPercentage();
        return true;
    case dc::kCalculateQvSysGroupBandwidth:
        d.CalculateQvSysGroupBandwidth(static_cast<int32_t>(Int()));
        return true;
    case dc::kCheckDeleteLock: {
        const int64_t nAccount = Int();
        PutInt(d.CheckDeleteLock(nAccount, Int()));
        return true;
    }
    case dc::ksetMaxStoredSize:
        d.setMaxStoredSize(DirectorArgGetInt64(a));
        return true;
    case dc::kAddMonitoredErrors:
        d.AddMonitoredErrors(Int());
        return true;
    case dc::kGetSizeInfo: {
        int64_t nStored = 0, nProtected = 0, nNative = 0;
        d.GetSizeInfo(nStored, nProtected, nNative);
        DirectorArgPutInt64(r, nStored);
        DirectorArgPutInt64(r, nProtected);
        DirectorArgPutInt64(r, nNative);
        return true;
    }
    case dc::kRequest2FAPasscode: {
        const int64_t nClient = Int();
        const std::string sUser = Text();
        const bool bAdministrator = Flag();
        std::string sAddress;
        const bool bOk = d.Request2FAPasscode(nClient, sUser, sAddress, error, bAdministrator,
                                              static_cast<int32_t>(Int()));
        // The flag tells what follows: the address after a success, the error after a failure. The
        // two are never packed together.
        PutFlag(bOk);
        if (bOk)
            DirectorArgPutString(r, sAddress);
        else
            DirectorArgPutError(r, error);
        return true;
    }
    case dc::kValidate2FAPasscode: {
        const int64_t nClient = Int();
        const std::string sUser = Text();
        const std::string sPasscode = Text();
        const bool bAdministrator = Flag();
        const bool bOk = d.Validate2FAPasscode(nClient, sUser, sPasscode, error, bAdministrator, Flag());
        // A success packs the flag alone; the error follows only a failure.
        PutFlag(bOk);
        if (!bOk)
            DirectorArgPutError(r, error);
        return true;
    }
    default:
        // Execute answers this with the same error as a code outside the range.
        return false;
    }
}

} // namespace

// Runs one request and leaves its outcome in the response. The return value is 0 on every path: as
// a handler's result it has neither the "no reply" nor the "keep" bit, so the worker sends the
// response and frees the request, and a failure shows only in m_Error.
int CQvDirectorRequestExecutor::Execute(const std::shared_ptr<Api_Manager>& pLink,
                                        const QvDirectorRequest_Request_Msg& request,
                                        QvDirectorRequest_Response_Msg& response, CQvDirector& director,
                                        CLockArray& locks)
{
    // The link outlives the call even when its connection closes meanwhile.
    const std::shared_ptr<Api_Manager> pHeld = pLink;
    // Set before the result cursor is built on this field; a request that is refused below is
    // answered with this empty length.
    response.m_Header.m_nLength = 0;
    const int64_t nCode = request.m_Header.m_nCode;
    CExecution execution(pHeld, request, response, director, locks);
    // The range is tested first, so Run sees only codes between the two limits; a code within them
    // that has no case is caught by its false.
    if (nCode < directorcode::kLowest || nCode > directorcode::kHighest || !execution.Run(nCode)) {
        SetKeyError(response.m_Error, kExecutorErrorType, "QVERR_UNKNOWN_DIRECTOR_REQUEST");
        return 0;
    }
    if (response.m_Error.m_nNumber != 0) {
        // The error stands alone: results packed before it was set are not sent with it.
        response.m_Header.m_nLength = 0;
        return 0;
    }
    execution.Finish();
    return 0;
}

int CQvDirectorRequestExecutor::Execute(const std::shared_ptr<Api_Manager>& pLink,
                                        const QvDirectorRequest_Request_Msg& request,
                                        QvDirectorRequest_Response_Msg& response)
{
    // Uses the process's own director and lock array; the longer overload takes both from its
    // caller.
    return Execute(pLink, request, response, GetQvDirector(), LockArrayHandler());
}

// Decides from the four state flags whether this node may answer. A joined director passes, a
// joined node that is not the director gets the "not director" error, and a node outside the
// cluster gets the "not join" error. A node that is taking over passes both tests, even before it
// is joined or marked as director.
bool AdmitDirectorRequest(const DirectorNodeState& state, CApiError& error)
{
    // A joining node answers from its own director, as its own callers do.
    if (state.bJoining)
        return true;
    if (!state.bJoined && !state.bTakingOver) {
        SetKeyError(error, kExecutorErrorType, "QVERR_N1_INVALID_REQUEST_NOT_JOIN");
        return false;
    }
    if (state.bDirector || state.bTakingOver)
        return true;
    SetKeyError(error, kExecutorErrorType, "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR");
    return false;
}

// Collects the flags into a plain struct, so that the decision above depends on nothing else.
DirectorNodeState DirectorNodeStateOf(const CClusterManager& cluster)
{
    DirectorNodeState state;
    state.bJoining = cluster.IsJoining();
    state.bJoined = cluster.IsJoined();
    state.bDirector = cluster.IsDirector();
    // The local pointer keeps the negotiator alive while it is asked; without a negotiator the
    // node is not taking over.
    const std::shared_ptr<CClusterJoinNegotiator> pNegotiator = cluster.GetNegotiator();
    state.bTakingOver = pNegotiator && pNegotiator->IsTakingOver();
    return state;
}

// The handler form that the workers call. It checks the message types, asks the cluster whether
// this node may answer, finds the link that the request came on and passes all of it to the
// executor. Each refusal is written into the response and returned as 0, so that the caller gets
// an answer.
int ExecuteDirectorRequest(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    // The casts give null for a message of another type, so a wrong pairing is answered as an
    // unknown request and not read as a packet.
    auto* pDirectorRequest = dynamic_cast<QvDirectorRequest_Request_Msg*>(pRequest);
    auto* pDirectorResponse = dynamic_cast<QvDirectorRequest_Response_Msg*>(pResponse);
    if (pDirectorRequest == nullptr || pDirectorResponse == nullptr) {
        SetKeyError(pResponse->m_Error, kExecutorErrorType, "QVERR_UNKNOWN_DIRECTOR_REQUEST");
        return 0;
    }
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    // A node dispatcher brings the cluster of its own service; for another dispatcher, or none,
    // the process's cluster manager decides.
    const CClusterManager& cluster = pNode != nullptr ? pNode->Service().Cluster() : g_ClusterManager;
    // The refusal has already been written into the response, so there is nothing to add before
    // returning.
    if (!cluster.AdmitDirectorRequest(pResponse->m_Error))
        return 0;
    // The link may be null when there is no dispatcher. The executor needs it to tie a new lock to
    // its connection and to match a leaf's report to its node.
    std::shared_ptr<Api_Manager> pLink =
        pNode != nullptr ? pNode->Link() : (pDispatcher != nullptr ? pDispatcher->GetConnection() : nullptr);
    return CQvDirectorRequestExecutor::Execute(pLink, *pDirectorRequest, *pDirectorResponse);
}
