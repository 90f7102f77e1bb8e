// Shared import steps over the dump: records, the library lock, private
// candidates and the library merge.
#include "activity/migration/importlibraryrows.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "activity/migration/migdumpreader.h"
#include "activity/migration/migrecords.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/genericactivity.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/libraryservice/signaturecounts.h"
#include "util/configids.h"
#include "util/settings.h"

namespace migimport {
namespace {

// Brings exported library files and library links into this server's library. MergeLibraryRecord
// takes one dump record, looks for an entry with the same full signature, and either makes a new
// entry or widens the scope of the one found; the outcome goes into the library map by which links
// are rewritten. ReadHeaderPart serves both the plain header read and the cutting of a stored file
// to a link. The remaining functions wrap the dump reader and the library lock so that a requested
// stop ends the work early. Apart from the retry pause, the state belongs to the caller.
constexpr int32_t kRowsErrorType = 0x301;
constexpr int32_t kLibrarySequence = 3;
constexpr int64_t kActiveLibraryRow = 1;

// Atomic, so that the pause can be changed while another thread waits in TakeLibraryLock. The
// value is in milliseconds.
std::atomic<int64_t> g_nLibraryLockRetryMs{1000};

// Gives exactly 16 bytes: a shorter text keeps the zero bytes set first, a longer one is cut. An
// empty text yields 16 zero bytes, which MergeLibraryRecord takes as no signature.
void SignatureBytes(const std::string& s, unsigned char out[16])
{
    std::memset(out, 0, 16);
    std::memcpy(out, s.data(), s.size() < 16 ? s.size() : 16);
}

bool AllZero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The library directory of the scope and id made (on the target location
// in move mode).
void MakeLibraryDirectory(const LibraryTarget& target, int64_t nAccountId, int64_t nClientId, int64_t nId)
{
    std::string sDirectory;
    g_sPathManager.GetAccountPath(sDirectory, nAccountId, nClientId, nId);
    // Errors of the directory call are dropped here; the file transfer that follows reports its
    // own failure.
    CSimpleErrorHolder ignored;
    g_sPathManager.GetExtendFS()->CreateDirectory(sDirectory.c_str(), &ignored, target.nGroup,
                                                  target.nLocationId > 0 ? target.nLocationId : 0, false);
}

std::string LibraryFilePath(int64_t nAccountId, int64_t nClientId, int64_t nId)
{
    std::string sPath;
    g_sPathManager.GetIdDirName(sPath, nAccountId, nClientId, nId);
    return sPath;
}

// The directory is made before the file is brought in. A failure goes to fnError, and the false
// result lets the caller hold back steps that need the file.
bool BringLibraryFile(const LibraryTarget& target, const std::string& sExport, int64_t nAccountId,
                      int64_t nClientId, int64_t nId, const std::function<void(const CApiError&)>& fnError)
{
    MakeLibraryDirectory(target, nAccountId, nClientId, nId);
    CApiError error;
    if (ImportFile(LibraryFilePath(nAccountId, nClientId, nId), sExport, target.nLocationId, target.pBuffer,
                   target.nBuffer, error))
        return true;
    fnError(error);
    return false;
}

}  // namespace

std::chrono::milliseconds LibraryLockRetry()
{
    return std::chrono::milliseconds(g_nLibraryLockRetryMs.load());
}

void SetLibraryLockRetry(std::chrono::milliseconds wait)
{
    g_nLibraryLockRetryMs.store(wait.count());
}

bool EachRecord(CMigDumpReader& dump, int64_t nType, CGenericActivity& activity,
                const std::function<bool(CMigRecordCursor&, CApiError&)>& fnRecord, CApiError& error)
{
    // A stop and a failed record both come back from the reader as false; this flag tells them
    // apart.
    bool bStopped = false;
    const bool bDone = dump.ReadRecords(
        nType,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            if (activity.IsStopRequested()) {
                bStopped = true;
                return false;
            }
            return fnRecord(cursor, recordError);
        },
        error);
    // The error is cleared because the reader may have filled it when the callback ended the
    // reading, and a stop is no failure.
    if (!bDone && bStopped) {
        error.Clear();
        return true;
    }
    return bDone;
}

bool ReadFirstCustomer(CMigDumpReader& dump, int nErrorType, MigCustomerRow& row, CApiError& error)
{
    bool bFound = false;
    if (!dump.ReadRecords(
            migdump::kRecordCustomer,
            [&](CMigRecordCursor& cursor, CApiError&) {
                // The callback goes on returning true after the first hit, because false would end
                // the reading as failed. Later records leave row untouched.
                if (bFound)
                    return true;
                ReadCustomerRecord(cursor, row);
                // A record cut short does not count: the next customer record is tried and read
                // over it. After a false result row may hold parts of such a record.
                bFound = !cursor.Overrun();
                return true;
            },
            error))
        return false;
    if (!bFound) {
        SetKeyError(error, nErrorType, "QVERR_MIG_NO_CUSTOMER");
        return false;
    }
    return true;
}

// Each attempt gets a fresh error, which is dropped; a refusal means another try after the pause.
// The stop is polled on both sides of the sleep, so one that comes during the pause is noticed
// before the lock is asked for again.
bool TakeLibraryLock(CGenericActivity& activity, const std::string& sName, std::shared_ptr<CBackupSetLock>& pLock)
{
    for (;;) {
        CApiError lockError;
        if (GetQvDirector().LockBackupSet(-1, -1, -1, kLockModeReadWrite, kLibraryLockType, sName, pLock, lockError))
            return true;
        if (activity.IsStopRequested())
            return false;
        activity.SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_CHECKING_LIBRARIES"));
        std::this_thread::sleep_for(LibraryLockRetry());
        if (activity.IsStopRequested())
            return false;
    }
}

StoredFileRecord CandidateOf(const MigPrivateFileRow& row, int64_t nAccountId, int64_t nClientId)
{
    StoredFileRecord record;
    // The first two ids become those of the client here. Ids 2 to 6 come over from the export
    // unchanged, and the eighth exported value is the backup time.
    record.ids[0] = nAccountId;
    record.ids[1] = nClientId;
    for (int i = 2; i < 7; ++i)
        record.ids[i] = row.m_Ids[i];
    record.nSize = static_cast<int64_t>(row.m_dFileSize);
    record.nBackupTime = row.m_Ids[7];
    record.nLinkId = -1;
    SignatureBytes(row.m_sFirstSig, record.trailer);
    SignatureBytes(row.m_sFullSig, record.digest);
    return record;
}

namespace {

// The header part (header, name, ACL) of the stored file: its bytes,
// decoded header and header size.
bool ReadHeaderPart(const std::string& sPath, std::vector<unsigned char>& head, extendfs::CDataHeader& header,
                    int& nSize, CApiError& error)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    {
        extendfs::ExtendBinaryFile* pFile = pFS->OpenExistingFile(sPath.c_str(), error);
        if (!pFile)
            return false;
        // Gives the file back on each way out of this block, the early returns included.
        struct Release {
            extendfs::ExtendBinaryFile* p;
            ~Release() { p->Release(); }
        } release{pFile};
        // The size of the header is unknown before decoding, so the first read asks for the
        // largest possible one; a small file just gives fewer bytes.
        head.resize(extendfs::MaxDataHeaderSize());
        const int32_t nGot = pFile->Read(head.data(), static_cast<int32_t>(head.size()), error);
        if (nGot < 0)
            return false;
        extendfs::InitDataHeader(header);
        nSize = extendfs::DecodeDataHeader(header, head.data(), static_cast<unsigned>(nGot), error);
        // The general key is set only when the decoder left no error number, so that a more exact
        // error is not overwritten.
        if (nSize <= 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kRowsErrorType, "QVERR_SHORT_FILE_HEADER_READ");
            error.AddErrorText(sPath.c_str());
            return false;
        }
        // nameLength counts characters, which take two bytes each in a Unicode name. A header of
        // 60 bytes, a Unicode name of 10 characters and an ACL of 30 bytes give 60 + 20 + 30 =
        // 110.
        const uint64_t nNameBytes = static_cast<uint64_t>(header.nameLength) * (header.nameIsUnicode ? 2 : 1);
        const uint64_t nPart = static_cast<uint64_t>(nSize) + nNameBytes + header.aclLength;
        // The lengths come from the file itself, so they are held against its size and a ceiling
        // of 64 MiB before a buffer of that size is made.
        if (nPart > static_cast<uint64_t>(pFile->GetSize()) || nPart > (1u << 26)) {
            SetKeyError(error, kRowsErrorType, "QVERR_SHORT_FILE_HEADER_READ");
            error.AddErrorText(sPath.c_str());
            return false;
        }
        // The first read may have ended before the name and ACL did, or gone past them, so the
        // part is read again from offset 0 at its exact length.
        head.resize(nPart);
        if (!pFile->Seek(0, 0, error))
            return false;
        // A read may return fewer bytes than asked for; 0 before the part is complete means that
        // the file ended early.
        for (size_t nDone = 0; nDone < nPart;) {
            const int32_t n = pFile->Read(head.data() + nDone, static_cast<int32_t>(nPart - nDone), error);
            if (n <= 0) {
                if (n == 0)
                    SetKeyError(error, kRowsErrorType, "QVERR_SHORT_FILE_HEADER_READ");
                error.AddErrorText(sPath.c_str());
                return false;
            }
            nDone += static_cast<size_t>(n);
        }
    }
    return true;
}

}  // namespace

bool ReadStoredHeader(const std::string& sPath, extendfs::CDataHeader& header, CApiError& error)
{
    std::vector<unsigned char> head;
    int nSize = 0;
    return ReadHeaderPart(sPath, head, header, nSize, error);
}

bool RewriteAsLibraryLink(const std::string& sPath, int64_t nLibraryId, int64_t nAccountId, int64_t nClientId,
                          CApiError& error)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    std::vector<unsigned char> head;
    extendfs::CDataHeader header;
    int nSize = 0;
    if (!ReadHeaderPart(sPath, head, header, nSize, error))
        return false;
    // The old scope bits are cleared first, or a widened file would carry two scopes. A client's
    // entry made the customer's goes from 0x40000 to 0x80000.
    header.fileFlags = (header.fileFlags & ~extendfs::kFileFlagsLibrary) | ScopeFlagOf(nAccountId, nClientId);
    header.libraryLinkId = nLibraryId;
    // The new header must take exactly the bytes of the old one, because the name and the ACL
    // follow it in the same buffer and are written back unchanged.
    if (header.Encode(head.data(), static_cast<unsigned>(nSize), true) != nSize) {
        SetKeyError(error, kRowsErrorType, "QVERR_SHORT_FILE_HEADER_READ");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(
        pFS->CreateFile(sPath.c_str(), extendfs::CExtendFSManager::CREATE_REPLACE, error));
    if (!pWriter)
        return false;
    // Just the header part is written, so the contents that followed it are gone once the writer
    // commits. A return before the close commits nothing.
    if (!pWriter->Write(head.data(), static_cast<int32_t>(head.size()), error))
        return false;
    CSimpleErrorHolder closeErrors;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &closeErrors)) {
        if (!closeErrors.m_Errors.empty())
            error = closeErrors.m_Errors.front();
        else
            SetKeyError(error, kRowsErrorType, "QVERR_FILE_CLOSE_FAILED");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

void MergeLibraryRecord(const MigLibraryFileRow& row, const LibraryTarget& target, LibraryMap& map,
                        const std::function<void(const CApiError&)>& fnError)
{
    // The exported ids belong to the other server and only tell the scope. With customer 12 and
    // client 34 here, a record with account 7 and client 0 becomes scope (12, 0).
    const int64_t nScopeAccount = row.m_nAccountId != 0 ? target.nAccountId : 0;
    const int64_t nScopeClient = row.m_nBoxId != 0 ? target.nClientId : 0;
    unsigned char fullSig[16];
    unsigned char firstSig[16];
    SignatureBytes(row.m_sFullSig, fullSig);
    SignatureBytes(row.m_sFirstSig, firstSig);

    LibraryFileMatch match;
    // An all-zero signature identifies no contents, so such a record is never matched and becomes
    // a new entry.
    if (!AllZero(fullSig, 16)) {
        CApiError findError;
        if (!FindLibraryFile(match, fullSig, 0, nScopeAccount == 0, target.nAccountId, findError)) {
            // A failed look-up is reported and then treated as no match, so the record is still
            // imported as a new entry.
            fnError(findError);
            match = LibraryFileMatch();
        } else if (match.bFound && nScopeClient != 0 && match.nClientId != 0 && match.nClientId != nScopeClient) {
            // A client's record must not link to an entry that belongs to a different client.
            match = LibraryFileMatch();
        }
    }
    const std::string sExport = target.sLibraryFolder + std::to_string(row.m_nPubId);
    LibraryEntry entry;
    std::memcpy(entry.fullSig, fullSig, 16);
    ApiPreparedStatement statement;
    CApiError dbError;
    ApiDatabase* pDatabase = sysdb::Connection(dbError);

    if (!match.bFound || match.nPublicId < 1) {
        const int64_t nId = GetQvDirector().getNextSysID(kLibrarySequence);
        if (nId < 1) {
            CApiError idError;
            SetKeyError(idError, kRowsErrorType, "QVERR_MIG_NO_LIBRARY_ID");
            idError.AddErrorText(sExport.c_str());
            fnError(idError);
            return;
        }
        BringLibraryFile(target, sExport, nScopeAccount, nScopeClient, nId, fnError);
        statement.m_sSQL = "INSERT INTO public_files (first_sig, full_sig, pub_id, account_id, box_id, file_size, "
                           "pub_date, status, qv_size) VALUES (:FirstSig, :FullSig, :PubID, :AccID, :BoxID, "
                           ":FileSize, :Now, :Status, :QvSize)";
        statement.SetBinary(":FirstSig", firstSig, 16);
        statement.SetBinary(":FullSig", fullSig, 16);
        statement.SetLong(":PubID", nId);
        statement.SetLong(":AccID", nScopeAccount);
        statement.SetLong(":BoxID", nScopeClient);
        statement.SetDouble(":FileSize", row.m_dFileSize);
        statement.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
        statement.SetLong(":Status", kActiveLibraryRow);
        statement.SetDouble(":QvSize", row.m_dStoredSize);
        if (!pDatabase || !sysdb::Execute(*pDatabase, statement, dbError)) {
            fnError(dbError);
            return;  // no row: references to it must not link
        }
        // A new entry's full signature weighs as much as the library
        // threshold in later look-ups (while the signature table is ready).
        ISignatureCounts* pCounts = InstalledSignatureCounts();
        if (pCounts != nullptr && pCounts->IsReady())
            pCounts->AddToCounterTable(fullSig, 16, static_cast<int>(Settings().GetLong(configid::kLibraryThreshold)));
        entry.nLibraryId = nId;
        entry.nAccountId = nScopeAccount;
        entry.nClientId = nScopeClient;
        map[row.m_nPubId] = entry;
        return;
    }

    entry.nLibraryId = match.nPublicId;
    entry.nAccountId = match.nAccountId;
    entry.nClientId = match.nClientId;
    // Narrower means that the entry is bound to a customer or client where the record is not. An
    // entry of scope (12, 34) is narrower than a record of scope (12, 0), while one of scope (0,
    // 0) already covers it.
    const bool bNarrower = (match.nAccountId != 0 && nScopeAccount == 0) || (match.nClientId != 0 && nScopeClient == 0);
    if (bNarrower) {
        // The old file is cut to a link only once the wider copy is stored:
        // otherwise no file would hold the contents.
        if (BringLibraryFile(target, sExport, nScopeAccount, nScopeClient, match.nPublicId, fnError)) {
            // A failed rewrite is reported but does not stop the row from being widened, since the
            // wider path already holds the contents.
            CApiError rewriteError;
            if (!RewriteAsLibraryLink(LibraryFilePath(match.nAccountId, match.nClientId, match.nPublicId),
                                      match.nPublicId, nScopeAccount, nScopeClient, rewriteError))
                fnError(rewriteError);
            statement.m_sSQL = "UPDATE public_files SET account_id = :AccID, box_id = :BoxID WHERE pub_id = :PubID";
            statement.SetLong(":AccID", nScopeAccount);
            statement.SetLong(":BoxID", nScopeClient);
            statement.SetLong(":PubID", match.nPublicId);
            if (!pDatabase || !sysdb::Execute(*pDatabase, statement, dbError)) {
                fnError(dbError);
            } else {
                // Links get the wider scope only after the row carries it, so that map and table
                // agree.
                entry.nAccountId = nScopeAccount;
                entry.nClientId = nScopeClient;
            }
        } else if (match.nAccountId != 0 && match.nAccountId != target.nAccountId) {
            return;  // another customer's entry the client may not link to
        }
    }
    map[row.m_nPubId] = entry;
}

}  // namespace migimport
