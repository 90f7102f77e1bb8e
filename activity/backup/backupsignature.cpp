// The backup session's GetFileSignature request: the signature data of one
// stored generation of the session's set (operation 0), and the report of
// a library file the client found inconsistent (operation 1).
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "activity/backup/backupactivity.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/initialimportrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"

namespace {

constexpr int32_t kSignatureErrorType = 0x301;
constexpr int kSignatureOpRead = 0;
constexpr int kSignatureOpInvalidate = 1;
constexpr uint64_t kSignedFlag = 0x2000;
constexpr uint64_t kSignatureKindZeroFlag = 0x1000;
constexpr uint64_t kSignatureKindTwoFlag = 0x1;
constexpr int kSignatureBytes = 16;

// The level of a library link value: 4 public, 2 account, 1 client; any
// mix of the bits gives another value.
int LinkLevel(uint64_t nFlags)
{
    // The client and account bits lie next to each other at bits 18 and 19, so one shift turns
    // them into 1 and 2, while the public bit is tested on its own and adds 4. A header with both
    // the client and the account bit gives 3, which ResolveLibraryLink refuses as a conflict.
    return ((nFlags & extendfs::kFileFlagPublicLibrary) != 0 ? 4 : 0) +
           static_cast<int>((nFlags & (extendfs::kFileFlagClientLibrary | extendfs::kFileFlagAccountLibrary)) >> 18);
}

} // namespace

// The response gets a general error when a read fails; the details, such as the path reached, go
// to the session's own errors through AddError. An operation other than the two constants leaves
// the response untouched.
void CBackupActivity::OnGetFileSignature(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                         int nOperation)
{
    if (nOperation == kSignatureOpRead) {
        if (!ReadFileSignature(pRequest, pResponse))
            SetKeyError(pResponse->m_Error, kSignatureErrorType, "QVERR_FAILED_READ_SIGNATURE");
    } else if (nOperation == kSignatureOpInvalidate) {
        const GetFileSignatureReq* pAsk = MessageHeader<GetFileSignatureReq>(pRequest);
        if (pAsk != nullptr)
            InvalidateOwnLibraryFile(pAsk->m_nField1);
        // The client's report is recorded whether or not the update below the ownership test
        // changed a row, so the session shows that an inconsistent file was met.
        CApiError reported;
        SetKeyError(reported, kSignatureErrorType, "QVERR_INVALIDATED_INCONSISTENT_LIBRARY_FILE");
        AddError(reported);
    }
}

void CBackupActivity::InvalidateOwnLibraryFile(int64_t nLibraryId)
{
    CApiError error;
    // The user object stays alive until the function ends, because the database connection is
    // obtained through it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase != nullptr) {
        ApiPreparedStatement update;
        // Only a library file that one of this client's generations links
        // to: a client cannot invalidate the library files of others.
        update.m_sSQL =
            "UPDATE public_files SET status = 0, pub_date = :NOW WHERE pub_id = :PubID AND EXISTS "
            "(SELECT 1 FROM lib_files WHERE pub_id = :PubID AND account_id = :AccID AND box_id = :BoxID)";
        update.SetLong(":NOW", static_cast<int64_t>(std::time(nullptr)));
        update.SetLong(":PubID", nLibraryId);
        update.SetLong(":AccID", m_Client.nAccountId);
        update.SetLong(":BoxID", m_Client.nClientId);
        // Success leaves here, so a missing connection and a failed statement share the one
        // AddError at the end.
        if (sysdb::Execute(*pDatabase, update, error))
            return;
    }
    AddError(error);
}

// Opens the generation, follows library links to the file that holds the data, and takes the
// signature from the last 16 bytes of that file. The caller's answer is filled field by field, so
// on a false result some of its fields may already be set.
bool CBackupActivity::ReadFileSignature(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    const GetFileSignatureReq* pAsk = MessageHeader<GetFileSignatureReq>(pRequest);
    GetFileSignatureResp* pAnswer = MessageHeader<GetFileSignatureResp>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr)
        return false;
    const int64_t nApplication = pAsk->m_nField2;
    const int64_t nDirectory = pAsk->m_nField3;
    const int64_t nFile = pAsk->m_nField4;
    const int64_t nGeneration = pAsk->m_nField5;
    // Ids below 1 name no stored generation: no path is built for them.
    if (nApplication < 1 || nDirectory < 1 || nFile < 1 || nGeneration < 1)
        return false;

    // This path also serves the error text. ResolveLibraryLink rewrites it at each hop, so an
    // error names the file at which the read failed and not always the generation asked for.
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, nApplication,
                              nDirectory, nFile, nGeneration);
    QvDataReaderHold reader;
    CApiError error;
    // A generation may lie in the directory's shared file store or in a file of its own. The store
    // is tried first, and ids that do not fit its key skip it.
    if (FitsIdCacheKey(nFile) && FitsIdCacheKey(nGeneration)) {
        std::shared_ptr<CFileStore> pStore =
            m_pFileStores->Get(nApplication, nDirectory, CFileStore::MODE_WRITE_EXISTING);
        if (pStore && pStore->IsOpen() && pStore->HasEntry(nFile, nGeneration))
            reader.Reset(pStore->OpenEntry(nFile, nGeneration, error).release());
    }
    // Whatever error the store left is cleared, so that error describes the attempt on the single
    // file alone.
    if (reader.Get() == nullptr) {
        error = CApiError();
        reader.Reset(storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error));
    }
    if (reader.Get() == nullptr)
        return false;

    extendfs::CDataHeader header;
    bool bRead = ReadFileHeaderFromSharedReader(*reader.Get(), header, error);
    // A link id of 0 tells the client that the generation holds its own data.
    pAnswer->m_nField4 = 0;
    if (bRead && (header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
        // The first link's id must be saved before the call, because ResolveLibraryLink overwrites
        // the header with that of each library file it opens.
        pAnswer->m_nField4 = header.libraryLinkId;
        // The slot is passed so that the hold owns whichever reader is current afterwards; the
        // signature below is then read from the last library file in the chain.
        bRead = ResolveLibraryLink(header, reader.Slot(), pAnswer->m_Field3, sPath, error);
    }
    if (bRead) {
        // After a resolved link these flags come from the library file's header, not from the
        // link's.
        if ((header.fileFlags & kSignedFlag) == 0) {
            SetKeyError(error, kSignatureErrorType, "QVERR_NO_SIGNATURE");
            bRead = false;
        } else {
            // The first flag wins over the second: flags 0x3001 give kind 0, 0x2001 give 2, and
            // 0x2000 alone gives 1.
            pAnswer->m_nField2 = (header.fileFlags & kSignatureKindZeroFlag) != 0  ? 0
                                 : (header.fileFlags & kSignatureKindTwoFlag) != 0 ? 2
                                                                                    : 1;
            std::memcpy(pAnswer->m_Field5, header.encryptIv, sizeof pAnswer->m_Field5);
            QvDataReader& data = *reader.Get()->Get();
            const int64_t nSize = data.GetSize();
            // Stays -1 when no read took place, which keeps that case apart from a read that came
            // back short.
            int64_t nGot = -1;
            // With 100 bytes of data the read starts at offset 84. Data shorter than 16 bytes is
            // never sought, as the offset would be negative.
            if (nSize >= kSignatureBytes && data.Seek(nSize - kSignatureBytes, 0, error))
                nGot = storeditems::ReadAll(data, pAnswer->m_Field1, kSignatureBytes, error);
            if (nGot != kSignatureBytes) {
                // A failed seek or read has set its own error number, which is kept. Short data
                // and short reads have none of their own and get this one.
                if (nGot >= 0 || error.m_nNumber == 0)
                    extendfs::SetExtError(error, "QVERR_SHORT_DIGISIG_READ");
                bRead = false;
            }
        }
    }
    if (!bRead) {
        extendfs::AddPathText(error, sPath.c_str());
        AddError(error);
    }
    return bRead;
}

// Replaces the link's header, reader and path with those of the file it leads to, going on while
// the opened file is itself a link. On failure the three may describe an intermediate step, and
// the reader may be null.
bool CBackupActivity::ResolveLibraryLink(extendfs::CDataHeader& header, QvDataReaderRef*& pReader,
                                         char (&fullSignature)[16], std::string& sPath, CApiError& error)
{
    // Zeroed first, so a library id without a row, or with a NULL signature, yields zeros and does
    // not fail the request.
    std::memset(fullSignature, 0, sizeof fullSignature);
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT full_sig FROM public_files WHERE pub_id = :PubID";
    select.SetLong(":PubID", header.libraryLinkId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    if (rows->Next() == 0 && !rows->isNULL(0))
        rows->getBinary(0, fullSignature, sizeof fullSignature);

    // Each hop must reach a higher level than the one before. Client (1) to public (4) is
    // accepted, account (2) to client (1) is refused, so a chain has at most three hops and cannot
    // run in a circle.
    int nLevel = 0;
    while ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
        if (pReader != nullptr)
            pReader->Release();
        // Cleared at once after the release: the checks below can return early, and the caller's
        // hold would otherwise release the same reader again.
        pReader = nullptr;
        const int nNext = LinkLevel(header.fileFlags);
        if (nNext != 1 && nNext != 2 && nNext != 4) {
            SetKeyError(error, kSignatureErrorType, "QVERR_CONFLICTING_LIBRARY_TYPES");
            return false;
        }
        if (nNext <= nLevel) {
            SetKeyError(error, kSignatureErrorType, "QVERR_RECURSIVE_LIB_LINK");
            return false;
        }
        // The path depends on the level: public files have account 0 and client 0, account files
        // have the account and client 0, client files have both ids.
        g_sPathManager.GetIdDirName(sPath, nNext == 4 ? 0 : m_Client.nAccountId,
                                    nNext == 1 ? m_Client.nClientId : 0, header.libraryLinkId);
        extendfs::ExtendBinaryFile* pFile = storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error);
        if (pFile == nullptr)
            return false;
        pReader = QvDataReaderRef::Create(pFile);
        // The header is overwritten here, and the loop condition then tests the flags of the file
        // just opened.
        if (!ReadFileHeaderFromSharedReader(*pReader, header, error))
            return false;
        nLevel = nNext;
    }
    return true;
}
