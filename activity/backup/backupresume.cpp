// The backup session's resume requests: the list of the set's partly
// received files that the client may continue (ResumeFiles), their discard,
// and the ACL block of a listed file (ResumeAclBuffer).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/stores/storedheaderreaders.h"

namespace {

constexpr int32_t kResumeErrorType = 0x301;
// The two operation values OnResumeFiles acts on; any other value gets the response back as it
// came, with no error set.
constexpr int kResumeOpDiscard = 0;
constexpr int kResumeOpList = 1;

// Shared by the discard's select, its delete and the listing, so all three cover the same rows. It
// is appended straight to a column list or to "DELETE", hence the leading space.
const char kResumeSetCondition[] = " FROM resume_files WHERE acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID";
// Read by position: storage_id is column 0, temp_name column 1.
const char kDiscardSelect[] = "SELECT storage_id, temp_name";
// ListResumeFiles reads these by position, from app_id at 0 to encrypt_iv at 11. A column added
// anywhere but at the end shifts the numbers used there.
const char kListSelect[] =
    "SELECT app_id, dir_id, file_id, gen_id, backup_time, prot_size, qv_size, signature, storage_id, temp_name, "
    "flag, encrypt_iv";

// The names must match those in kResumeSetCondition; the set number is what req_id holds.
void BindResumeSet(ApiPreparedStatement& statement, const BackupSessionClient& client, int64_t nSet)
{
    statement.SetLong(":AccID", client.nAccountId);
    statement.SetLong(":BoxID", client.nClientId);
    statement.SetLong(":ReqID", nSet);
}

// 16 bytes of a bytea column; zeroes for NULL, the rest zero for a short one.
void ReadResumeBytes16(ApiResultSet& rows, int nColumn, char* pOut)
{
    std::memset(pOut, 0, 16);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, pOut, 16);
}

} // namespace

void CBackupActivity::OnResumeFiles(Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse,
                                    int nOperation)
{
    if (nOperation == kResumeOpDiscard)
        DiscardResumeFiles(pResponse);
    else if (nOperation == kResumeOpList)
        ListResumeFiles(pResponse);
}

// The files go before the rows, because the rows are where their names and storage ids come from.
// Errors of the listing and of single files are dropped; only the connection and the delete of the
// rows report to the client.
void CBackupActivity::DiscardResumeFiles(Abstract_Api_Structure* pResponse)
{
    {
        // The block ends the select and its result set before the delete is prepared.
        ApiPreparedStatement select;
        select.m_sSQL = std::string(kDiscardSelect) + kResumeSetCondition;
        BindResumeSet(select, m_Client, m_Start.nSetNumber);
        CApiError ignored;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, ignored);
        // A failed listing only leaves the temporary files where they are.
        while (rows && rows->Next() == 0) {
            // A fresh error for each file, so one that cannot be deleted does not stop the rest.
            CApiError ignored;
            g_sPathManager.GetExtendFS()->DeleteFileAndAccount(sysdb::ColumnLong(*rows, 0),
                                                               sysdb::ColumnText(*rows, 1), ignored);
        }
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), pResponse->m_Error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement remove;
    remove.m_sSQL = std::string("DELETE") + kResumeSetCondition;
    BindResumeSet(remove, m_Client, m_Start.nSetNumber);
    sysdb::Execute(*pDatabase, remove, pResponse->m_Error);
}

// Offers a row only if its temporary file can be read and still agrees with it. A row that fails
// is skipped without an error, so an empty list is a valid answer.
void CBackupActivity::ListResumeFiles(Abstract_Api_Structure* pResponse)
{
    auto* pList = dynamic_cast<ResumeFiles_Response_Msg*>(pResponse);
    if (pList == nullptr) {
        SetKeyError(pResponse->m_Error, kResumeErrorType, "QVERR_INVALID_OPERATION");
        return;
    }
    ApiPreparedStatement select;
    select.m_sSQL = std::string(kListSelect) + kResumeSetCondition;
    BindResumeSet(select, m_Client, m_Start.nSetNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, pResponse->m_Error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        const int64_t nFileId = sysdb::ColumnLong(*rows, 2);
        const std::string sTempName = sysdb::ColumnText(*rows, 9);
        // Also for a row left out below: its file's ACL may still be asked.
        m_ResumeNames[nFileId] = sTempName;

        // The null last argument leaves the ACL data out; OnResumeAclBuffer reads it when the
        // client asks.
        extendfs::CDataHeader header;
        std::string sName;
        CApiError readError;
        if (!ReadStoredFileName(sTempName, header, sName, readError, nullptr))
            continue;
        char iv[16];
        ReadResumeBytes16(*rows, 11, iv);
        // The row may not claim more than the file holds: with 4096 bytes on disk, 4096 or 3000
        // received passes, 5000 drops the row.
        const int64_t nReceived = sysdb::ColumnLong(*rows, 6);
        // header.userValue: the temporary file's size on disk.
        if (header.backupTime != sysdb::ColumnLong(*rows, 4) || nReceived > header.userValue ||
            !header.IsCurrentVersion() || std::memcmp(iv, header.encryptIv, sizeof iv) != 0)
            continue;

        // Added only after every check, so the list never holds a half-filled item.
        ResumeFilesList& item = pList->m_Items.emplace_back();
        item.m_nAppId = sysdb::ColumnLong(*rows, 0);
        item.m_nDirId = sysdb::ColumnLong(*rows, 1);
        item.m_nFileId = nFileId;
        item.m_nGenId = sysdb::ColumnLong(*rows, 3);
        // Sizes travel as doubles, which are exact up to 2^53.
        item.m_dHeaderSize = static_cast<double>(header.fileSize);
        item.m_nHeaderWord31 = header.modifyTimeHigh;
        item.m_nHeaderWord27 = header.modifyTimeLow;
        ReadResumeBytes16(*rows, 7, item.m_Signature);
        item.m_dProtSize = static_cast<double>(sysdb::ColumnLong(*rows, 5));
        item.m_dQvSize = static_cast<double>(nReceived);
        item.m_nStorageId = sysdb::ColumnLong(*rows, 8);
        item.m_sFileName = sName;
        item.m_nEncryption = header.encryptionType;
        item.m_nCompression = header.compressionType;
        item.m_nFileFlags = static_cast<int64_t>(header.fileFlags);
        item.m_nAclLength = static_cast<int64_t>(header.aclLength);
        item.m_nFlag = sysdb::ColumnLong(*rows, 10);
        std::memcpy(item.m_EncryptIv, iv, sizeof iv);
    }
}

// Works from the names ListResumeFiles has put in m_ResumeNames and does not query the database
// itself.
void CBackupActivity::OnResumeAclBuffer(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    auto* pAsk = dynamic_cast<ResumeAclBuffer_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ResumeAclBuffer_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        SetKeyError(pResponse->m_Error, kResumeErrorType, "QVERR_INVALID_OPERATION");
        return;
    }
    // The map is keyed by file id alone, so of several listed rows with the same id the last one's
    // file is read.
    const auto found = m_ResumeNames.find(pAsk->m_Header.m_nFileId);
    if (found == m_ResumeNames.end()) {
        SetKeyError(pResponse->m_Error, kResumeErrorType, "QVERR_RESUME_FILE_NOEXIST");
        return;
    }
    extendfs::CDataHeader header;
    std::string sName;
    std::vector<unsigned char> acl;
    // On failure the error is already in the response and no item is added.
    if (!ReadStoredFileName(found->second, header, sName, pResponse->m_Error, &acl))
        return;
    // In chunks of at most one block; a file without ACL data gives one
    // empty chunk, so the client always gets an answer item.
    size_t nAt = 0;
    // With a block of B bytes, 2B + 10 bytes of ACL give chunks of B, B and 10; exactly 2B give
    // two, with no empty one after them. nAt never passes acl.size(), so the unsigned subtraction
    // cannot wrap.
    do {
        const size_t nPart = std::min<size_t>(kMaxFileBlock, acl.size() - nAt);
        ResumeAclBufferList& item = pAnswer->m_Items.emplace_back();
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (nPart > 0)
            std::memcpy(item.m_Data, acl.data() + nAt, nPart);
        item.m_nDataLength = static_cast<int32_t>(nPart);
        nAt += nPart;
    } while (nAt < acl.size());
}
