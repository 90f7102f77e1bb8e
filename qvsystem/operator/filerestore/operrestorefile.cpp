#include "qvsystem/operator/filerestore/operrestorefile.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/filerestoremessages.h"
#include "ombrixapi/operator/streaminspectmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/operator/filerestore/keyattempts.h"
#include "qvsystem/operator/operframe.h"
#include "system/filerestore/filerestoremanager.h"

namespace restorefileop {
namespace {

constexpr int kOpPrepare = 0;
constexpr int kOpClose = 1;
constexpr int kOpRead = 2;

constexpr int64_t kRestoreTypeDefault = 7;
constexpr int64_t kRestoreTypeFlagged = 9;

// The event row of an accepted request: information, the category of the
// server's administration.
constexpr int kRequestEventType = 0;
constexpr int kRequestEventCategory = 8;

template <class Record>
FileRestoreKey KeyOf(const Record& r)
{
    return {r.m_nAccountId, r.m_nBoxId, r.m_nReqId, r.m_nBckApplId, r.m_nDirId, r.m_nFileId, r.m_nGenId};
}

// The registered request of the key when the operator owns it; else null
// with "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR".
std::shared_ptr<SFileRestoreRequest> OwnedRequest(const FileRestoreKey& key, const std::string& sUser,
                                                  CApiError& error)
{
    std::shared_ptr<SFileRestoreRequest> pRecord = g_FileRestoreManager.GetRequest(key);
    // GetRequest answers an unregistered key with a new record without a buffer.
    if (!pRecord->pBuffer || pRecord->sOwner != sUser) {
        operframe::SetKeyFailure(error, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        return nullptr;
    }
    return pRecord;
}

bool IsRegistered(const FileRestoreKey& key)
{
    return static_cast<bool>(g_FileRestoreManager.GetRequest(key)->pBuffer);
}

// The set's name, type and sizes for the restore_reason row.
struct SSetFacts {
    std::string sName;
    int64_t nType = 0;
    int64_t nFiles = 0;
    double dProtected = 0;
    double dNative = 0;
};

bool ReadSetFacts(ApiDatabase& database, int64_t nClientId, int64_t nSetId, SSetFacts& facts, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b.set_name, b.set_type, b.files, z.prot_size, z.native_size FROM backup_sets b LEFT JOIN "
                   "qvset_size z ON (b.box_id = z.box_id AND b.req_id = z.req_id) WHERE b.box_id = :BoxID AND "
                   "b.req_id = :ReqID  ";
    query.SetLong(":BoxID", nClientId);
    query.SetLong(":ReqID", nSetId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0) {
        facts.sName = sysdb::ColumnText(*rows, 0);
        facts.nType = sysdb::ColumnLong(*rows, 1);
        facts.nFiles = sysdb::ColumnLong(*rows, 2);
        facts.dProtected = sysdb::ColumnDouble(*rows, 3);
        facts.dNative = sysdb::ColumnDouble(*rows, 4);
    }
    return true;
}

// Operation 1: the reader released, the restore_reason row written, then
// the statistics reset.
void CloseDownload(const RestoreFileDownloadReq& ask, SFileRestoreRequest& record, CApiError& error)
{
    const FileRestoreKey key = KeyOf(ask);
    g_FileRestoreManager.EndDownload(key, error);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    SSetFacts facts;
    if (!ReadSetFacts(*pDatabase, ask.m_nBoxId, ask.m_nReqId, facts, error))
        return;
    const size_t nSlash = facts.sName.find('\\');
    const std::string sShare = nSlash == std::string::npos ? facts.sName : facts.sName.substr(0, nSlash);
    const std::string sRequestName = "\\\\" + facts.sName;
    const int64_t nStart = record.nDownloadStart;
    const int64_t nErrors = record.nDownloadErrors;
    const auto dRestored = static_cast<double>(record.nNativeBytes.load());
    const auto dStream = static_cast<double>(record.nStoredBytes.load());

    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO restore_reason (box_id, req_id, act_id, type, req_name, share, restore_type, "
                    "license_type, reason, pnum_tot, pnum_res, psize_tot, psize_res, ssize_res, nsize_tot, nsize_res, "
                    "tstart, tfinish, status, errors, warnings, flags) VALUES (:BoxID, :ReqID, :ActID, :BSType, "
                    ":ReqName, :Share, :RestoreType, :LicenseType, :Reason, :ProtectedFilesTotal, "
                    ":ProtectedFilesRestored, :ProtectedSizeTotal, :ProtectedSizeRestored, :StreamSizeRestored, "
                    ":NativeSizeTotal, :NativeSizeRestored, :StartTime, :EndTime, :Status, :Error, :Warning, :Flag) ";
    insert.SetLong(":BoxID", ask.m_nBoxId);
    insert.SetLong(":ReqID", ask.m_nReqId);
    insert.SetLong(":ActID", 0);
    insert.SetLong(":BSType", facts.nType);
    insert.SetString(":ReqName", sRequestName);
    insert.SetString(":Share", sShare);
    insert.SetLong(":RestoreType", ask.m_nRestoreType);
    insert.SetLong(":LicenseType", 1);
    insert.SetLong(":Reason", ask.m_nReason);
    insert.SetLong(":ProtectedFilesTotal", facts.nFiles != 0 ? facts.nFiles : 1);
    insert.SetLong(":ProtectedFilesRestored", 1);
    insert.SetDouble(":ProtectedSizeTotal", facts.dProtected);
    insert.SetDouble(":ProtectedSizeRestored", dRestored);
    insert.SetDouble(":StreamSizeRestored", dStream);
    insert.SetDouble(":NativeSizeTotal", facts.dNative);
    insert.SetDouble(":NativeSizeRestored", facts.dNative > 0 ? dRestored : 0);
    insert.SetLong(":StartTime", nStart);
    insert.SetLong(":EndTime", static_cast<int64_t>(std::time(nullptr)));
    insert.SetLong(":Status", 2);
    insert.SetLong(":Error", nErrors);
    insert.SetLong(":Warning", 0);
    insert.SetLong(":Flag", 0);
    if (!sysdb::Execute(*pDatabase, insert, error))
        return;
    g_FileRestoreManager.ResetDownloadStats(key);
}

void ReadPiece(const RestoreFileDownloadReq& ask, SFileRestoreRequest& record, RestoreFileDownloadResp& answer,
               CApiError& error)
{
    int64_t nUnset = 0;
    record.nDownloadStart.compare_exchange_strong(nUnset, static_cast<int64_t>(std::time(nullptr)));
    answer.m_nDataLength = 0;
    if (ask.m_dOffset < 0) {
        operframe::SetKeyFailure(error, "QVERR_INVALID_ARG");
    } else {
        const int nRead = g_FileRestoreManager.ReadData(KeyOf(ask), answer.m_Data, kRestoreFileDataMax, error,
                                                        ask.m_dOffset);
        answer.m_nDataLength = nRead > 0 ? nRead : 0;
    }
    if (error.m_nNumber != 0)
        ++record.nDownloadErrors;
}

} // namespace
} // namespace restorefileop

int OperOnRestoreFileRequest(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace restorefileop;
    CApiError& error = pResponse->m_Error;
    auto* pAsk = MessageHeader<RestoreFileRequestReq>(pRequest);
    auto* pAnswer = MessageHeader<RestoreFileRequestResp>(pResponse);
    if (nOperation != 0 || pAsk == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    const FileRestoreKey key = KeyOf(*pAsk);
    const bool bNew = !IsRegistered(key);
    if (bNew && !TakeKeyTrial(sUser, error))
        return 0;
    const auto keyLength = [](int32_t n) {
        return static_cast<uint32_t>(n < 0 ? 0 : n > kRestoreFileKeyMax ? kRestoreFileKeyMax : n);
    };
    int64_t nState = 0;
    double dProgress = 0;
    const bool bDone = g_FileRestoreManager.AddRequest(
        key, pAsk->m_nReason, (pAsk->m_nFlags & kRestoreFileFlagType9) != 0 ? kRestoreTypeFlagged : kRestoreTypeDefault,
        pAsk->m_nAccEncType, keyLength(pAsk->m_nAccEncKeyLength), reinterpret_cast<const unsigned char*>(pAsk->m_AccEncKey),
        pAsk->m_nPrivEncType, keyLength(pAsk->m_nPrivEncKeyLength),
        reinterpret_cast<const unsigned char*>(pAsk->m_PrivEncKey), nState, dProgress, error, sUser);
    pAnswer->m_nState = nState;
    pAnswer->m_dProgress = dProgress;
    if (bDone && bNew) {
        const CTranslatedLocalizedString text("QVERR_OPER_FILE_RESTORE_REQUESTED", CFormattableData(sUser),
                                              CFormattableData(pAsk->m_nBoxId), CFormattableData(pAsk->m_nReqId),
                                              CFormattableData(pAsk->m_nFileId));
        AddEventLog(kRequestEventType, kRequestEventCategory, text.m_nNumber, text.m_sText.c_str(), sUser.c_str(),
                    pAsk->m_nBoxId, "");
    }
    return 0;
}

int OperOnRestoreFileDownload(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace restorefileop;
    CApiError& error = pResponse->m_Error;
    auto* pAsk = MessageHeader<RestoreFileDownloadReq>(pRequest);
    auto* pAnswer = MessageHeader<RestoreFileDownloadResp>(pResponse);
    if ((nOperation != kOpPrepare && nOperation != kOpClose && nOperation != kOpRead) || pAsk == nullptr ||
        (nOperation != kOpClose && pAnswer == nullptr)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const std::shared_ptr<SFileRestoreRequest> pRecord =
        OwnedRequest(KeyOf(*pAsk), operframe::OperatorUser(pDispatcher), error);
    if (!pRecord)
        return 0;
    switch (nOperation) {
    case kOpPrepare: {
        double dSize = 0;
        g_FileRestoreManager.PrepareDownload(KeyOf(*pAsk), dSize, error);
        pAnswer->m_dFileSize = dSize;
        break;
    }
    case kOpRead:
        ReadPiece(*pAsk, *pRecord, *pAnswer, error);
        break;
    default:
        CloseDownload(*pAsk, *pRecord, error);
        break;
    }
    return 0;
}

int OperOnParseStreamInfo(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace restorefileop;
    CApiError& error = pResponse->m_Error;
    auto* pAsk = MessageHeader<ParseStreamInfoReq>(pRequest);
    ApiItems<ParseStreamInfoList>* pItems = MessageItems<ParseStreamInfoList>(pResponse);
    if (nOperation != 0 || pAsk == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const FileRestoreKey key{pAsk->m_lAccountID, pAsk->m_lBoxID, pAsk->m_lReqID, pAsk->m_lAppID,
                             pAsk->m_lDirID,     pAsk->m_lFileID, pAsk->m_lGenID};
    pItems->clear();
    if (!OwnedRequest(key, operframe::OperatorUser(pDispatcher), error))
        return 0;
    // The listing reads the copy as one more reader of its own, so it works
    // whether or not the operator has opened the download.
    double dSize = 0;
    if (!g_FileRestoreManager.PrepareDownload(key, dSize, error))
        return 0;
    std::vector<SDownloadStream> streams;
    const bool bListed = g_FileRestoreManager.ListStreams(key, streams, error);
    CApiError closeError;
    g_FileRestoreManager.EndDownload(key, closeError);
    if (!bListed)
        return 0;
    for (const SDownloadStream& stream : streams) {
        ParseStreamInfoList& item = pItems->emplace_back();
        item.m_lStreamID = static_cast<int32_t>(stream.nStreamId);
        item.m_lStreamAttributes = static_cast<int32_t>(stream.nAttributes);
        item.m_dDataOffset = static_cast<double>(stream.nDataOffset);
        item.m_dDataSize = static_cast<double>(stream.nDataSize);
        item.m_sStreamName = stream.sName;
    }
    return 0;
}
