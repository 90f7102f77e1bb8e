// The job requests of CZekArchiverConnection (declared in
// zekarchiverconnection.h): one request and its answer each, and the
// file-data sender's wait for the archiving server's data flow.
#include <algorithm>
#include <cstring>
#include <memory>

#include "ombrixapi/apierror.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
#include "qvlocale/keyerror.h"
#include "system/links/zekarchiverconnection.h"
#include "util/configids.h"
#include "util/setname.h"
#include "util/settings.h"

namespace zekjobrequests {
namespace {

constexpr int32_t kJobErrorType = 0x301;
// Bit of setting -21 that sends the escrowed keys with the client.
constexpr int64_t kEscrowKeysBit = 0x4;

// Copies 16 bytes, or zeros for a null source.
void CopyBlock(char* pTarget, const unsigned char* pSource)
{
    if (pSource != nullptr)
        std::memcpy(pTarget, pSource, 16);
    else
        std::memset(pTarget, 0, 16);
}

// Step 3 of every exchange: the answer's error, if any, into the caller's.
bool TakeAnswerError(const Abstract_Api_Structure& answer, CApiError& error)
{
    // Number 0 means success, and the caller's error record is then left as it was.
    if (answer.m_Error.m_nNumber == 0)
        return true;
    error = answer.m_Error;
    return false;
}

// A generation's request: the job, the archiver's directory and file, the
// backup time and both sizes; the times and the base-lookup flag as each
// exchange sends them.
void FillGeneration(ZekJobGenerationReq& record, int64_t nJobId, int64_t nDirId, int64_t nFileId,
                    int64_t nBackupTime, int64_t nSize1, int64_t nSize2, int64_t nFirstTime, int64_t nSecondTime,
                    bool bBaseLookup)
{
    record.m_lJobId = nJobId;
    record.m_lZekDirId = nDirId;
    record.m_lZekFileId = nFileId;
    record.m_lBackupTime = nBackupTime;
    // Sizes travel as floating point: whole numbers up to 2^53 are held exactly, larger ones may
    // be rounded.
    record.m_dFirstSize = static_cast<double>(nSize1);
    record.m_dSecondSize = static_cast<double>(nSize2);
    record.m_lFirstTime = nFirstTime;
    record.m_lSecondTime = nSecondTime;
    record.m_lBaseLookup = bBaseLookup ? 1 : 0;
}

// Clears a text's bytes before it is freed.
void Wipe(std::string& s)
{
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace
}  // namespace zekjobrequests

namespace zj = zekjobrequests;

// Carries no job id, so there is no CheckJobActive and it can be asked before a job is opened. The
// output is written only on success.
bool CZekArchiverConnection::MaxChainLength(int64_t& nMaxChainLength, CApiError& error)
{
    ZekMaxChainLen_Request_Msg request;
    ZekMaxChainLen_Response_Msg answer;
    SendRequest(request, answer, 0);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    nMaxChainLength = answer.m_Header.m_lMaxChainLen;
    return true;
}

bool CZekArchiverConnection::InitialiseJob(int64_t& nJobId, CApiError& error, double dExtraValue)
{
    ZekJobInitialise_Request_Msg request;
    // The job has no id yet, so 0 travels; the answer brings the id that the other job requests
    // must pass.
    request.m_Header.m_lJobId = 0;
    request.m_Header.m_dExtraValue = dExtraValue;
    ZekJobInitialise_Response_Msg answer;
    SendRequest(request, answer, kZekJobInitialiseOpOpen);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    nJobId = answer.m_Header.m_lJobId;
    return true;
}

bool CZekArchiverConnection::SelectAccount(int64_t nJobId, const std::string& sCompanyName,
                                           const std::string& sAccountNumber, const unsigned char* pCustomerCookie,
                                           CApiError& error)
{
    // Asked before the request is built, so a job the archiving server has ended costs no traffic.
    // The other requests that carry a job id start the same way, apart from EndJob, which turns
    // the result round.
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobSelectAccount_Request_Msg request;
    request.m_Header.m_lJobId = nJobId;
    request.m_Header.m_sCompanyName = sCompanyName;
    // The full length is sent for a null cookie too, since CopyBlock then supplies 16 zero bytes.
    request.m_Header.m_nEncCookieLen = kZekEncCookieSize;
    zj::CopyBlock(request.m_Header.m_abEncCookie, pCustomerCookie);
    request.m_Header.m_sAccountNum = sAccountNumber;
    ZekJobSelectAccount_Response_Msg answer;
    SendRequest(request, answer, 0);
    return zj::TakeAnswerError(answer, error);
}

bool CZekArchiverConnection::ShouldSendEscrowedKeys()
{
    // Only this bit counts: a setting of 5 (binary 101) answers true, 3 (binary 011) answers
    // false. The setting is asked for at each call, not kept in the connection.
    return (Settings().GetLong(configid::kKeyEscrowSettings) & zj::kEscrowKeysBit) != 0;
}

bool CZekArchiverConnection::SelectClient(int64_t nJobId, const std::string& sSerialNumber, int64_t nType,
                                          int64_t nCountry, int64_t nEmployees, int64_t nIndustry,
                                          const std::string& sDescription, const unsigned char* pClientCookie,
                                          int32_t nClientKeyType, const std::string& sClientKey,
                                          int32_t nAccountKeyType, const std::string& sAccountKey, CApiError& error)
{
    if (!CheckJobActive(nJobId, error))
        return false;
    // Read once and kept, so that the plain-link test and the copying of the keys below act on the
    // same answer even if the setting changes meanwhile.
    const bool bKeys = ShouldSendEscrowedKeys();
    // The refusal depends on the setting and the link alone: it also comes when the caller passed
    // empty keys. It stands before the request is built, so no key has been copied by then.
    if (bKeys && IsPlain()) {
        SetKeyError(error, zj::kJobErrorType, "QVERR_ZEK_KEYS_ON_PLAIN_LINK");
        return false;
    }
    ZekJobSelectClient_Request_Msg request;
    ZekJobSelectClientReq& record = request.m_Header;
    record.m_lJobId = nJobId;
    record.m_sClientNum = sSerialNumber;
    record.m_nEncCookieLen = kZekEncCookieSize;
    zj::CopyBlock(record.m_abEncCookie, pClientCookie);
    record.m_sDescription = sDescription;
    // Without the bit the four key fields keep the values the record was constructed with, and the
    // caller's keys are dropped without an error.
    if (bKeys) {
        record.m_nClientKeyType = nClientKeyType;
        record.m_sClientKey = sClientKey;
        record.m_nAccountKeyType = nAccountKeyType;
        record.m_sAccountKey = sAccountKey;
    }
    record.m_lClientType = nType;
    record.m_lCountry = nCountry;
    record.m_lEmployees = nEmployees;
    record.m_lIndustry = nIndustry;
    ZekJobSelectClient_Response_Msg answer;
    SendRequest(request, answer, 0);
    // Stands before the error test, so the early return for a refused selection does not skip it.
    // The caller's own key strings are const and stay as they are.
    zj::Wipe(record.m_sClientKey);
    zj::Wipe(record.m_sAccountKey);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    // Runs only after the archiving server accepted the client. It returns nothing, so a failed
    // status update does not turn the selection into a failure.
    UpdateClientStatus(sSerialNumber.c_str());
    return true;
}

bool CZekArchiverConnection::SelectBackupSet(int64_t nJobId, int64_t nSetNumber, int64_t nSetOptions,
                                             const std::string& sNameFirst, const std::string& sNameMiddle,
                                             const std::string& sNameLast, CApiError& error)
{
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobSelectBackupSet_Request_Msg request;
    request.m_Header.m_lJobId = nJobId;
    request.m_Header.m_lSetId = nSetNumber;
    request.m_Header.m_lSetType = nSetOptions;
    // Each part is cut by itself, so a long first part takes no room from the other two. An
    // overlong name is shortened without an error.
    request.m_Header.m_sNameFirst = CutToCharacters(sNameFirst, kZekSetNamePartLimit);
    request.m_Header.m_sNameMiddle = CutToCharacters(sNameMiddle, kZekSetNamePartLimit);
    request.m_Header.m_sNameLast = CutToCharacters(sNameLast, kZekSetNamePartLimit);
    ZekJobSelectBackupSet_Response_Msg answer;
    SendRequest(request, answer, 0);
    return zj::TakeAnswerError(answer, error);
}

bool CZekArchiverConnection::StartArchiving(int64_t nJobId, int64_t nZekArchiveId, int64_t nArchiveFlags,
                                            int64_t nSetValue1, int64_t nSetValue2, int64_t nSetValue3,
                                            int64_t nSetValue4, int64_t nSetValue5, const std::string& sSetText2,
                                            const std::string& sSetText3, const unsigned char* pClientCookie,
                                            const unsigned char* pAccountCookie, const std::string& sSessionLabel,
                                            int64_t& nOutArchiveId, CApiError& error, double dExtraValue)
{
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobStartArchiving_Request_Msg request;
    ZekJobStartArchivingReq& record = request.m_Header;
    record.m_lJobId = nJobId;
    record.m_lArchiveFlags = nArchiveFlags;
    // The record names the set values by the order this server sends them:
    // 1 to 4 go first, 5 last.
    record.m_nSetDescValue2 = static_cast<int32_t>(nSetValue1);
    // The numbers in the parameters and in the fields differ: values 1, 2, 3, 4 and 5 go to the
    // fields numbered 2, 3, 5, 4 and 1, and the two texts are crossed in the same manner. Matching
    // them up by number would send values in the wrong places.
    record.m_lSetDescValue3 = nSetValue2;
    record.m_lSetDescValue5 = nSetValue3;
    record.m_lSetDescValue4 = nSetValue4;
    record.m_sSetDescText3 = sSetText2;
    record.m_sSetDescText2 = sSetText3;
    zj::CopyBlock(record.m_abClientEncCookie, pClientCookie);
    zj::CopyBlock(record.m_abAccountEncCookie, pAccountCookie);
    record.m_dExtraValue = dExtraValue;
    record.m_sSessionLabel = sSessionLabel;
    record.m_lZekArchiveId = nZekArchiveId;
    record.m_lSetDescValue1 = nSetValue5;
    ZekJobStartArchiving_Response_Msg answer;
    SendRequest(request, answer, 0);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    // Taken from the answer even when the caller named an archive to continue; on failure the
    // caller's variable keeps its old value.
    nOutArchiveId = answer.m_Header.m_lZekArchiveId;
    return true;
}

bool CZekArchiverConnection::ScanDirectory(int64_t nJobId, const std::string& sDirPath, int64_t nValue,
                                           int64_t nFlag, int64_t& nZekDirId, CApiError& error)
{
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobScanDir_Request_Msg request;
    request.m_Header.m_lJobId = nJobId;
    request.m_Header.m_sDirPath = sDirPath;
    request.m_Header.m_lDirTypeWord = nValue;
    request.m_Header.m_lClearFlag2 = nFlag;
    ZekJobScanDir_Response_Msg answer;
    SendRequest(request, answer, 0);
    if (!zj::TakeAnswerError(answer, error)) {
        // Added only to an error from the exchange itself; the terminated-job error returned above
        // carries no path.
        error.AddErrorText(sDirPath.c_str());
        return false;
    }
    nZekDirId = answer.m_Header.m_lZekDirId;
    return true;
}

bool CZekArchiverConnection::ScanFiles(int64_t nJobId, int64_t nZekDirId, bool bHeaderFlag,
                                       std::map<int64_t, std::string>& files, std::vector<SZekScannedFile>& scanned,
                                       CApiError& error)
{
    // Emptied before the first check, so a failed call leaves no results of an earlier one behind.
    scanned.clear();
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobScanFile_Request_Msg request;
    request.m_Header.m_lJobId = nJobId;
    request.m_Items.reserve(files.size());
    // The map gives the files in ascending number and each number once, so the request holds no
    // duplicates. An empty map still sends a request, with no items.
    for (const auto& [nFileId, sName] : files) {
        ZekJobScanFileList item;
        item.m_lZekDirId = nZekDirId;
        item.m_lFileId = nFileId;
        item.m_sFileName = sName;
        // The archiving server's id is not known yet; it is read from the answer's items below.
        item.m_lZekFileId = 0;
        item.m_lFileFlags = bHeaderFlag ? kZekScanFileHeaderFlag : 0;
        request.m_Items.push_back(std::move(item));
    }
    ZekJobScanFile_Response_Msg answer;
    SendRequest(request, answer, 0);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    scanned.reserve(answer.m_Items.size());
    for (const ZekJobScanFileList& item : answer.m_Items) {
        SZekScannedFile file;
        file.nFileId = item.m_lFileId;
        file.nZekDirId = item.m_lZekDirId;
        file.nZekFileId = item.m_lZekFileId;
        // The lookup uses operator[], which inserts an empty name for a number not in the map.
        // That is why files is not const and may be larger after the call: with files 3 and 5 sent
        // and 9 answered, it ends up holding 3, 5 and 9.
        file.sName = files[item.m_lFileId];
        file.nFlags = item.m_lFileFlags;
        scanned.push_back(std::move(file));
    }
    return true;
}

namespace zekjobrequests {
namespace {

// The shared body of SendLibraryFile and QueryLibraryFile, which differ only in the operation
// number. As a free function it can use only the connection's public members. nZekLibraryId is
// written only on success.
bool LibraryExchange(CZekArchiverConnection& connection, int nOperation, int64_t nJobId, int64_t nLibraryFileId,
                     const unsigned char* pFullSignature, int64_t nFileSize, int64_t& nZekLibraryId,
                     CApiError& error)
{
    if (!connection.CheckJobActive(nJobId, error))
        return false;
    ZekJobLibrary_Request_Msg request;
    request.m_Header.m_lJobId = nJobId;
    request.m_Header.m_lLibraryFileId = nLibraryFileId;
    request.m_Header.m_dFileSize = static_cast<double>(nFileSize);
    CopyBlock(request.m_Header.m_abFullSignature, pFullSignature);
    ZekJobLibrary_Response_Msg answer;
    connection.SendRequest(request, answer, nOperation);
    if (!TakeAnswerError(answer, error))
        return false;
    nZekLibraryId = answer.m_Header.m_lZekLibraryId;
    return true;
}

}  // namespace
}  // namespace zekjobrequests

bool CZekArchiverConnection::SendLibraryFile(int64_t nJobId, int64_t nLibraryFileId,
                                             const unsigned char* pFullSignature, int64_t nFileSize,
                                             int64_t& nZekLibraryId, CApiError& error)
{
    return zj::LibraryExchange(*this, 1, nJobId, nLibraryFileId, pFullSignature, nFileSize, nZekLibraryId, error);
}

bool CZekArchiverConnection::QueryLibraryFile(int64_t nJobId, int64_t nLibraryFileId,
                                              const unsigned char* pFullSignature, int64_t nFileSize,
                                              int64_t& nZekLibraryId, CApiError& error)
{
    return zj::LibraryExchange(*this, 0, nJobId, nLibraryFileId, pFullSignature, nFileSize, nZekLibraryId, error);
}

bool CZekArchiverConnection::CheckFileEncryption(int64_t nJobId, int64_t nZekDirId, int64_t nZekFileId,
                                                 int64_t nZekGenerationId, std::array<unsigned char, 16>& iv,
                                                 CApiError& error)
{
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobCheckFileEncryption_Request_Msg request;
    request.m_Header.m_lJobId = nJobId;
    request.m_Header.m_lZekDirId = nZekDirId;
    request.m_Header.m_lZekFileId = nZekFileId;
    request.m_Header.m_lZekGenerationId = nZekGenerationId;
    ZekJobCheckFileEncryption_Response_Msg answer;
    SendRequest(request, answer, 0);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    // Copies iv.size(), that is 16, bytes; on failure the caller's array is left unchanged.
    std::memcpy(iv.data(), answer.m_Header.m_abIV, iv.size());
    return true;
}

bool CZekArchiverConnection::SendGeneration(int64_t nJobId, int64_t nValue1, int64_t nValue2, int64_t nValue3,
                                            int64_t nSize1, int64_t nSize2, bool bFlag, int64_t& nOut1,
                                            int64_t& nOut2, CApiError& error)
{
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobGeneration_Request_Msg request;
    // The three values land in the record as directory id, file id and backup time, in that order.
    // Both time fields go as 0, and bFlag becomes 1 or 0 in the base-lookup field.
    zj::FillGeneration(request.m_Header, nJobId, nValue1, nValue2, nValue3, nSize1, nSize2, 0, 0, bFlag);
    ZekJobGeneration_Response_Msg answer;
    SendRequest(request, answer, kZekJobOpLookup);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    nOut1 = answer.m_Header.m_lZekGenerationId;
    // The chain length is handed out only here; QueryGeneration gets the same type of answer and
    // reads the generation id alone.
    nOut2 = answer.m_Header.m_lChainLength;
    return true;
}

bool CZekArchiverConnection::QueryGeneration(int64_t nJobId, int64_t nValue1, int64_t nValue2, int64_t nValue3,
                                             int64_t nSize1, int64_t nSize2, int64_t nModificationTime,
                                             int64_t nBackupTime, int64_t& nOut, CApiError& error)
{
    if (!CheckJobActive(nJobId, error))
        return false;
    ZekJobGeneration_Request_Msg request;
    // nValue3 fills the record's backup time, while nBackupTime goes into its second time field.
    // They are separate values on the wire, so neither can stand in for the other.
    zj::FillGeneration(request.m_Header, nJobId, nValue1, nValue2, nValue3, nSize1, nSize2, nModificationTime,
                       nBackupTime, false);
    ZekJobGeneration_Response_Msg answer;
    SendRequest(request, answer, kZekJobOpRegister);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    nOut = answer.m_Header.m_lZekGenerationId;
    return true;
}

bool CZekArchiverConnection::EndJob(int64_t nJobId, CApiError& error)
{
    // A separate record takes the terminated-job error, because for this call an ended job is a
    // success and the caller's error must stay untouched. If the archiving server has ended job 7,
    // nothing is sent, 7 leaves the terminated set and the answer is true.
    CApiError terminated;
    if (CheckJobActive(nJobId, terminated)) {
        ZekJobControl_Request_Msg request;
        request.m_Header.m_lJobId = nJobId;
        ZekJobControl_Response_Msg answer;
        SendRequest(request, answer, 0);
        // Returns before ForgetJob, so a termination notice that arrived during the exchange stays
        // recorded.
        if (!zj::TakeAnswerError(answer, error))
            return false;
    }
    // Also reached after a successful request, which removes an id that was added while that
    // request was on the wire.
    ForgetJob(nJobId);
    return true;
}

// Tests the link, the job, the caller's stop and the flow, in that order, and sleeps only when
// none of them decides. The order matters: closing the link opens the flow, so testing the flag
// first would report a dead link as Open. Likewise an ended or stopped job wins over an open flow,
// so its block is not posted.
CZekArchiverConnection::FlowWait CZekArchiverConnection::WaitForDataFlow(int64_t nJobId,
                                                                         const std::function<bool()>& isStopped)
{
    std::unique_lock<std::mutex> lock(m_DataFlowConditionLock);
    for (;;) {
        if (!IsConnected())
            return FlowWait::LinkDown;
        {
            // The jobs mutex is held for the lookup alone and released before the stop test and
            // the sleep, so notices for other jobs can be recorded meanwhile.
            std::lock_guard<std::mutex> jobs(m_JobsLock);
            if (m_TerminatedJobs.count(nJobId) != 0)
                return FlowWait::JobEnded;
        }
        // An empty function means the wait cannot be stopped by the caller. The test runs on every
        // round with the condition's mutex held, so a slow one delays whoever wants to broadcast.
        if (isStopped && isStopped())
            return FlowWait::Stopped;
        // SetDataFlow sets the flag before it takes this lock to wake us,
        // so a change after this test is never missed.
        if (m_bDataFlow.load())
            return FlowWait::Open;
        // The mutex is released while sleeping. The time limit is what gets isStopped asked again
        // when nobody broadcasts: at the default of 1 s a stop is noticed about a second later at
        // most. A spurious wake-up only costs another round of tests.
        m_DataFlowCondition.wait_for(lock, m_DataFlowPoll.load());
    }
}

void CZekArchiverConnection::PostWhenFlowOpen(Abstract_Api_Structure* pRequest, long nOperation)
{
    // Takes ownership at once, so the message is deleted on every way out that does not post it,
    // including an ended job.
    std::unique_ptr<Abstract_Api_Structure> pOwned(pRequest);
    // Stays 0 when the message has no ZekJobFileDataReq header; the wait then looks for job 0
    // among the terminated ones.
    int64_t nJobId = 0;
    if (const auto* pHeader = MessageHeader<ZekJobFileDataReq>(pRequest))
        nJobId = pHeader->m_lJobId;
    // An empty stop test is passed, so this wait ends only with an open flow, a lost link or an
    // ended job. release() gives the message up to PostRequest, whose transport frees it.
    if (WaitForDataFlow(nJobId, {}) == FlowWait::Open)
        PostRequest(pOwned.release(), nOperation);
}

bool CZekArchiverConnection::SendFileData(ZekJobFileData_Request_Msg& request, long nOperation, int64_t& nOutValue,
                                          CApiError& error, const std::function<bool()>& isStopped)
{
    if (!IsConnected()) {
        SetKeyError(error, zj::kJobErrorType, "QVERR_CONNECTION_NOT_VALID");
        return false;
    }
    const int64_t nJobId = request.m_Header.m_lJobId;
    if (!CheckJobActive(nJobId, error))
        return false;
    // Counted after both checks, so a refused call uses up no number, but before the wait, so a
    // block dropped there does. With 4 in the request, this block goes out as 5, and the request
    // keeps 5 for the next call.
    ++request.m_Header.m_lBlockNo;
    if (nOperation == kZekFileDataOpBlock) {
        switch (WaitForDataFlow(nJobId, isStopped)) {
        case FlowWait::Open:
            // The transport frees what it is given, so it gets a copy and the caller can refill
            // its own message for the next block. True means posted, not received, and nOutValue
            // is not written.
            PostRequest(request.Clone(), kZekFileDataOpBlock);
            return true;
        case FlowWait::LinkDown:
            // The copy would be dropped by the transport; the next answered
            // block reports the lost link.
            return true;
        case FlowWait::JobEnded:
            // Called again only to fill the caller's error: the first check passed, and the job
            // ended during the wait.
            CheckJobActive(nJobId, error);
            return false;
        case FlowWait::Stopped:
            SetKeyError(error, zj::kJobErrorType, "QVERR_ZEK_JOB_STOPPED", nJobId);
            return false;
        }
        return false;
    }
    // Other operations do not wait for the data flow: they are sent even while it is closed, and
    // the call blocks until the answer or an error comes.
    ZekJobFileData_Response_Msg answer;
    SendRequest(request, answer, nOperation);
    if (!zj::TakeAnswerError(answer, error))
        return false;
    nOutValue = answer.m_Header.m_lArchiveRef;
    return true;
}
