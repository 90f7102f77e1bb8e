// One client's stored sets brought from an export tree into storage.
#include "activity/migration/importsets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <list>
#include <memory>
#include <utility>

#include "activity/migration/importlibraryrows.h"
#include "activity/migration/migdump.h"
#include "activity/migration/migdumpreader.h"
#include "activity/migration/migrecords.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/relocation.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/chain/activity.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/dirstore.h"
#include "system/streams/filehelpers.h"
#include "system/streams/filestream.h"
#include "system/streams/pathdirectories.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Brings a client's sets and database dumps from an export tree into storage, either file by file
// or by moving each set's tree whole. ImportBackupSets drives the work: for each numbered set
// folder it copies or moves the files, books the sizes and hands the library links to the queues,
// and the dumps come last. A copy rewrites library ids while the first block passes through the
// buffer; a move has to correct the stored files afterwards from the dump's link records. Both
// ways need a filled library map, and they share the counters behind the progress display.
constexpr int kSetStoreBlock = 256;
constexpr int32_t kSetImportLockType = 8;
constexpr int kImportKindPlain = 0;
constexpr int kImportKindDelta = 1;
constexpr int kImportKindLinked = 2;

void SetFolderError(CApiError& error, int nErrno, const std::string& sPath)
{
    extendfs::SetSystemErrorNumber(error, nErrno, sPath.c_str());
}

// The entries of a real directory of the export (no link followed).
bool ListFolder(const std::string& sFolder, std::list<std::string>& names, CApiError& error)
{
    // The length is checked before the file system is touched, and a link to a directory is
    // refused like a file, with ENOTDIR.
    if (!migimport::CheckPathLength(sFolder, error))
        return false;
    if (!migimport::IsExportFolder(sFolder)) {
        SetFolderError(error, ENOTDIR, sFolder);
        return false;
    }
    return ListDirectoryEntries(sFolder, names, error);
}

// A directory description of the export folder, read only when its
// "_dirdesc" is a regular file.
bool LoadExportDescription(CDirDesc& desc, const std::string& sFolder, CApiError& error)
{
    // The name is appended directly, so sFolder has to end in a slash, as the folders built in
    // this import do.
    const std::string sFile = sFolder + "_dirdesc";
    struct stat st {};
    // lstat looks at the entry itself, so a link named "_dirdesc" fails the regular-file test
    // below even when its target is a regular file.
    if (::lstat(sFile.c_str(), &st) != 0) {
        SetFolderError(error, errno, sFile);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetKeyError(error, 0x301, "QVERR_MIG_IMPORT_NOT_REGULAR");
        error.AddErrorText(sFile.c_str());
        return false;
    }
    return desc.LoadFromEncStream(sFolder, error, nullptr, 0);
}

// Every entry below sFolder is a real directory or a regular file: a tree
// that is moved whole into storage must bring no link with it.
bool CheckTreeRegular(const std::string& sFolder, int nDepth, CApiError& error)
{
    // A set's tree is four levels deep (application, bucket, directory,
    // files); anything much deeper is no export's.
    if (nDepth > 8) {
        SetFolderError(error, ELOOP, sFolder);
        return false;
    }
    std::list<std::string> names;
    if (!ListFolder(sFolder, names, error))
        return false;
    for (const std::string& sName : names) {
        // sFolder ends in a slash here too, which is why the recursive call adds one. The set
        // folder is depth 0, its applications are depth 1, and a folder at depth 9 is refused.
        const std::string sPath = sFolder + sName;
        struct stat st {};
        if (::lstat(sPath.c_str(), &st) != 0) {
            SetFolderError(error, errno, sPath);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!CheckTreeRegular(sPath + "/", nDepth + 1, error))
                return false;
        } else if (!S_ISREG(st.st_mode)) {
            // Whatever is neither folder nor regular file, such as a link, a pipe, a socket or a
            // device, ends the walk, and with it the move of the set.
            SetKeyError(error, 0x301, "QVERR_MIG_IMPORT_NOT_REGULAR");
            error.AddErrorText(sPath.c_str());
            return false;
        }
    }
    return true;
}

std::string NameOf(const CDirDesc& desc)
{
    return BackupSetValuesOf(desc).sName;
}

}  // namespace

namespace migimport {

bool ParseWholeNumber(const std::string& sText, int64_t& nValue)
{
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 bits, so the loop
    // below cannot overflow. Leading zeros are accepted: "007" gives 7.
    if (sText.empty() || sText.size() > 18)
        return false;
    int64_t n = 0;
    for (char c : sText) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    // Assigned only after the last character has passed, so a refused text leaves the caller's
    // value as it was.
    nValue = n;
    return true;
}

// Splits at the first dot: "12.-3" gives file 12 and generation -3, while "12.3.4" fails because
// "3.4" is no whole number. "_dirdesc" has no dot and is refused, which keeps descriptions out of
// the file copy. The outputs count only when the result is true, since nFile may be set before the
// generation fails.
bool ParseStoredFileName(const std::string& sText, int64_t& nFile, int64_t& nGeneration)
{
    const size_t nDot = sText.find('.');
    if (nDot == std::string::npos || !ParseWholeNumber(sText.substr(0, nDot), nFile) || nFile == 0)
        return false;
    std::string sGen = sText.substr(nDot + 1);
    const bool bNegative = !sGen.empty() && sGen[0] == '-';
    // One sign is removed and no more, so "12.--3" is still refused by the digit check.
    if (bNegative)
        sGen.erase(0, 1);
    if (!ParseWholeNumber(sGen, nGeneration) || nGeneration == 0)
        return false;
    if (bNegative)
        nGeneration = -nGeneration;
    return true;
}

// With client number 553, "QVC0012_main.dmp" becomes "553_main.dmp" and "QVC0012.dmp" becomes
// "553.dmp". The separator itself stays, and a "QVC" name without one is returned unchanged.
std::string ClientDumpName(const std::string& sName, const std::string& sClientNumber)
{
    if (sName.compare(0, 3, "QVC") != 0)
        return sName;
    const size_t nCut = sName.find_first_of("_.");
    if (nCut == std::string::npos)
        return sName;
    return sClientNumber + sName.substr(nCut);
}

}  // namespace migimport

// Without bForce the activity is updated at most once for each second of the clock, however many
// files pass in between. The figures start from the totals the caller had before this import. A
// forced update restarts the interval as well.
void CStoredSetImport::UpdateProgress(bool bForce)
{
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    if (!bForce && nNow == m_nLastProgress)
        return;
    m_nLastProgress = nNow;
    m_p.pActivity->m_nFiles = m_p.nFilesBefore + m_nImportedFiles;
    m_p.pActivity->m_dOnlineSize = static_cast<double>(m_p.nBytesBefore + m_nStoredBytes);
    m_p.pActivity->SetStatus(kMonitorKindProgress);
}

CStoredSetImport::CStoredSetImport(Params params) : m_p(std::move(params))
{
    // Starting at the present time holds back the first unforced update until the second has
    // changed.
    m_nLastProgress = static_cast<int64_t>(std::time(nullptr));
}

bool CStoredSetImport::IsStopRequested() const
{
    return m_p.pActivity->IsStopRequested();
}

void CStoredSetImport::AddError(const CApiError& error)
{
    m_p.pActivity->AddError(error);
}

// A caller that wants a folder gives just the leading ids: a set alone names the set's folder, and
// set 0 names the client's own folder, where the dumps go.
std::string CStoredSetImport::StoredPath(int64_t nSet, int64_t nApp, int64_t nDir, int64_t nFile, int64_t nGen) const
{
    std::string s;
    g_sPathManager.GetSetPath(s, m_p.nAccountId, m_p.nClientId, nSet, nApp, nDir, nFile, nGen);
    return s;
}

// A set that fails is reported and the next one is tried, so one bad folder does not end the
// import. The dumps are handled after the sets, and also when the list of sets could not be read.
void CStoredSetImport::ImportBackupSets()
{
    const std::string sRoot = m_p.sSourceRoot;
    std::list<std::string> sets;
    CApiError listError;
    if (!ListFolder(sRoot, sets, listError)) {
        AddError(listError);
    } else {
        for (const std::string& sName : sets) {
            if (IsStopRequested())
                break;
            int64_t nSet = 0;
            // The root also holds entries that are no sets, such as the dumps; a name that is not
            // a number of at least 1 is passed over without an error.
            if (!migimport::ParseWholeNumber(sName, nSet) || nSet < 1)
                continue;
            const std::string sSetFolder = sRoot + sName + "/";
            if (!migimport::IsExportFolder(sSetFolder))
                continue;
            int64_t nStored = 0;
            int64_t nProtected = 0;
            std::map<migimport::FileKey, int64_t> links;
            // Declared inside the loop, so the lock handle lives until the sizes are booked and
            // the links are queued, and is dropped before the next set.
            std::shared_ptr<CBackupSetLock> pSetLock;
            if (m_p.bCustomerImport) {
                CApiError lockError;
                if (!GetQvDirector().LockBackupSet(m_p.nAccountId, m_p.nClientId, nSet, kLockModeReadWrite,
                                                   kSetImportLockType,
                                                   g_ResourceReader.getActivityName("MIGRATION_IMPORT"), pSetLock,
                                                   lockError)) {
                    lockError.AddErrorText(sSetFolder.c_str());
                    AddError(lockError);
                }
            }
            // In move mode the links can be corrected only once the tree is in storage, so
            // RelinkMovedFiles runs after a successful move. The copy fills links itself.
            if (IsMoveMode()) {
                CApiError moveError;
                if (!MoveBackupSet(nSet, sSetFolder, nStored, nProtected, moveError)) {
                    AddError(moveError);
                    // A set that did not arrive adds nothing to the booked size.
                    nStored = nProtected = 0;
                } else if (!RelinkMovedFiles(nSet, links, moveError)) {
                    AddError(moveError);
                }
            } else {
                CopyBackupSet(nSet, sSetFolder, nStored, nProtected, links);
            }
            // After a stop the figures cover only a part of the set, so neither sizes nor links
            // are passed on.
            if (IsStopRequested())
                break;
            // The customer import sets the size of the set outright, while the client import adds
            // to the size already booked.
            if (m_p.bCustomerImport)
                GetQvDirector().SetBackupSize(m_p.nClientId, nSet, nStored, nProtected, __FILE__, __LINE__);
            else
                GetQvDirector().AddBackupSize(m_p.nClientId, nSet, nStored, nProtected, __FILE__, __LINE__);
            std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
            for (const auto& link : links) {
                // A link of 0 marks a file that was not linked to an entry here. The queues may
                // also be absent, and then nothing is handed over.
                if (link.second == 0 || !pQueues)
                    continue;
                StoredFileRecord record;
                // The order is that of StoredFileRecord's ids: account, client, set, application,
                // directory, file, generation. The last four come from the key of the map.
                const int64_t ids[7] = {m_p.nAccountId, m_p.nClientId, nSet, std::get<0>(link.first),
                                        std::get<1>(link.first), std::get<2>(link.first), std::get<3>(link.first)};
                for (int i = 0; i < 7; ++i)
                    record.ids[i] = ids[i];
                record.nBackupTime = -1;
                record.nLinkId = link.second;
                pQueues->AddReceivedFile(record);
            }
        }
    }
    if (m_p.bCustomerImport)
        ImportCustomerDumps();
    else if (!IsStopRequested())
        ImportClientDumps();
    // Forced, because the last files may have been counted within a second that was already
    // reported.
    UpdateProgress(true);
}

// Goes through the export level by level: set, application, bucket, directory. A missing
// description or failed listing is reported and the remaining parts are still copied, so the
// result can be partial. Sizes and links are added to the caller's variables.
void CStoredSetImport::CopyBackupSet(int64_t nSet, const std::string& sSetFolder, int64_t& nStored,
                                  int64_t& nProtected, std::map<migimport::FileKey, int64_t>& links)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    CSimpleErrorHolder ignored;
    // The set's folder is created before the directory store is loaded from it. Errors are dropped
    // here, and a folder that is really missing shows in the steps that use it.
    pFS->CreateDirectory(StoredPath(nSet).c_str(), &ignored, m_p.nGroup, 0, false);
    CDirStore store(m_p.nAccountId, m_p.nClientId, nSet, &g_sPathManager, kSetStoreBlock);
    CApiError error;
    if (!store.Load(error, CDirStore::MODE_READ_WRITE)) {
        AddError(error);
        // The same error object serves the next steps, so it has to be emptied after each report.
        error.Clear();
    }
    CDirDesc setDesc(pFS);
    // The set's description is kept twice: as a file in the set's stored folder and as the
    // database row. A failure of one does not hold back the other.
    if (LoadExportDescription(setDesc, sSetFolder, error)) {
        CApiError saveError;
        if (!setDesc.Save(StoredPath(nSet), saveError))
            AddError(saveError);
        CApiError rowError;
        if (!UpsertBackupSet(m_p.nClientId, nSet, setDesc, rowError))
            AddError(rowError);
    } else {
        AddError(error);
        error.Clear();
    }
    m_p.pActivity->SetStatusText(kMonitorKindTitle, CFixedLocalizedString((StoredPath(nSet) + " - " + NameOf(setDesc)).c_str()));

    std::list<std::string> apps;
    if (!ListFolder(sSetFolder, apps, error)) {
        AddError(error);
        apps.clear();
    }
    for (const std::string& sApp : apps) {
        if (IsStopRequested())
            break;
        int64_t nApp = 0;
        // The set's own "_dirdesc" is listed beside the applications and drops out here, as it is
        // no number.
        if (!migimport::ParseWholeNumber(sApp, nApp) || nApp < 1)
            continue;
        const std::string sAppFolder = sSetFolder + sApp + "/";
        if (!migimport::IsExportFolder(sAppFolder))
            continue;
        pFS->CreateDirectory(StoredPath(nSet, nApp).c_str(), &ignored, m_p.nGroup, 0, false);
        CDirDesc appDesc(pFS);
        CApiError appError;
        // Directory 0 stands for the application itself in the store. When the description cannot
        // be loaded, nothing is put into the store, but the directories below are still copied.
        if (!LoadExportDescription(appDesc, sAppFolder, appError) || !store.PutEntry(nApp, 0, appDesc, appError))
            AddError(appError);
        std::list<std::string> buckets;
        CApiError bucketError;
        if (!ListFolder(sAppFolder, buckets, bucketError))
            AddError(bucketError);
        // The directories of the buckets are gathered into one list, because the bucket matters
        // only for finding them in the export: the stored path is built from the directory id
        // alone.
        std::list<std::pair<std::string, std::string>> dirs;  // (name, folder)
        for (const std::string& sBucket : buckets) {
            int64_t nBucket = 0;
            // A bucket numbered 0 is accepted, unlike an application or directory, whose ids start
            // at 1.
            if (!migimport::ParseWholeNumber(sBucket, nBucket))
                continue;
            const std::string sBucketFolder = sAppFolder + sBucket + "/";
            std::list<std::string> names;
            CApiError dirError;
            if (!migimport::IsExportFolder(sBucketFolder))
                continue;
            if (!ListFolder(sBucketFolder, names, dirError))
                AddError(dirError);
            for (const std::string& sDir : names)
                dirs.emplace_back(sDir, sBucketFolder + sDir + "/");
        }
        for (const auto& dir : dirs) {
            if (IsStopRequested())
                break;
            int64_t nDir = 0;
            if (!migimport::ParseWholeNumber(dir.first, nDir) || nDir < 1 || !migimport::IsExportFolder(dir.second))
                continue;
            pFS->CreateDirectory(StoredPath(nSet, nApp, nDir).c_str(), &ignored, m_p.nGroup, 0, false);
            CDirDesc dirDesc(pFS);
            CApiError dirError;
            // As for the application, a directory without a usable description is reported and its
            // files are copied all the same.
            if (!LoadExportDescription(dirDesc, dir.second, dirError) ||
                !store.PutEntry(nApp, nDir, dirDesc, dirError))
                AddError(dirError);
            m_p.pActivity->SetStatusText(kMonitorKindDetail, CFixedLocalizedString(NameOf(dirDesc).c_str()));
            CopyDirectory(nSet, nApp, nDir, dir.second, nStored, nProtected, links);
        }
    }
    // Reached after a stop as well, since a stop only breaks out of the loops; the entries put so
    // far are written out.
    CApiError closeError;
    if (!store.CloseAndCompact(closeError))
        AddError(closeError);
}

// Copies the generations of one directory and counts each in the manner of the import at hand. A
// file that fails is reported, is not counted and does not hold up the next one.
void CStoredSetImport::CopyDirectory(int64_t nSet, int64_t nApp, int64_t nDir, const std::string& sFolder,
                                     int64_t& nStored, int64_t& nProtected,
                                     std::map<migimport::FileKey, int64_t>& links)
{
    std::list<std::string> names;
    CApiError listError;
    if (!ListFolder(sFolder, names, listError)) {
        AddError(listError);
        return;
    }
    // With size accounting off, the client import counts the bytes of older generations in full.
    const bool bCountOther = !Settings().GetBool(configid::kSizeAccounting);
    for (const std::string& sName : names) {
        if (IsStopRequested())
            break;
        int64_t nFile = 0;
        int64_t nGen = 0;
        if (!migimport::ParseStoredFileName(sName, nFile, nGen))
            continue;
        extendfs::CDataHeader header;
        int64_t nWritten = 0;
        CApiError error;
        if (!CopyStoredFile(StoredPath(nSet, nApp, nDir, nFile, nGen), sFolder + sName, header, nWritten, error)) {
            AddError(error);
            continue;
        }
        if (m_p.bCustomerImport) {
            CountCustomerFile(header, nGen, nWritten, nStored, nProtected);
            // The copy has already rewritten the header, so libraryLinkId is the id on this server
            // and not the exported one.
            if ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0)
                links[migimport::FileKey{nApp, nDir, nFile, nGen}] = header.libraryLinkId;
            const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
            // The status text is built only when the second has changed, together with the
            // figures, so many small files do not flood the monitor.
            if (nNow != m_nLastProgress) {
                UpdateProgress(true);
                m_p.pActivity->SetStatusText(
                    kMonitorKindStatus,
                    CTranslatedLocalizedString("MON_MSG_IMPORTING_ITEM", (sFolder + sName).c_str(),
                                               StoredPath(nSet, nApp, nDir, nFile, nGen).c_str()));
            }
            continue;
        }
        const auto nProt = static_cast<int64_t>(header.fileSize);
        m_nStoredBytes += nWritten;
        // A positive generation counts as a file with its stored and protected size. Generation 3
        // with 500 bytes written and a fileSize of 2000 adds 500 to nStored and 2000 to
        // nProtected. A negative generation adds nothing to the file and kind counters.
        if (nGen > 0) {
            ++m_nImportedFiles;
            nStored += nWritten;
            nProtected += nProt;
            int nKind = kImportKindPlain;
            // The library flags are tested first, so a file that also carries the delta flag
            // counts as linked.
            if ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
                nKind = kImportKindLinked;
                links[migimport::FileKey{nApp, nDir, nFile, nGen}] = header.libraryLinkId;
            } else if ((header.fileFlags & extendfs::kFileFlagDelta) != 0) {
                nKind = kImportKindDelta;
            }
            ++m_nKindFiles[nKind];
            m_nKindBytes[nKind] += nProt;
        } else if ((header.fileFlags & extendfs::kFileFlagMasterDelta) != 0 || bCountOther) {
            nStored += nWritten;
        }
        UpdateProgress(false);
    }
}

// Differs from the client import in that negative generations also raise the file and kind
// counters. Their bytes reach nStored unless the file is a delta and size accounting is on, and
// they never reach nProtected. A delta of generation -1 with 300 bytes written thus adds 300 with
// accounting off and nothing with it on.
void CStoredSetImport::CountCustomerFile(const extendfs::CDataHeader& header, int64_t nGen, int64_t nWritten,
                                         int64_t& nStored, int64_t& nProtected)
{
    const auto nSize = static_cast<int64_t>(header.fileSize);
    ++m_nImportedFiles;
    m_nStoredBytes += nWritten;
    int nKind = kImportKindPlain;
    if ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0)
        nKind = kImportKindLinked;
    else if ((header.fileFlags & extendfs::kFileFlagDelta) != 0)
        nKind = kImportKindDelta;
    ++m_nKindFiles[nKind];
    m_nKindBytes[nKind] += nSize;
    if (nGen >= 1) {
        nProtected += nSize;
        nStored += nWritten;
    } else if ((header.fileFlags & extendfs::kFileFlagDelta) == 0 || !Settings().GetBool(configid::kSizeAccounting)) {
        nStored += nWritten;
    }
}

// Reads the export file through the shared buffer, rewrites the header in the first block and
// writes the blocks to the stored-file writer. The target is committed by the close at the end, so
// an earlier return leaves nothing committed. The caller uses header and nWritten for counting
// after a true result.
bool CStoredSetImport::CopyStoredFile(const std::string& sTarget, const std::string& sSource,
                                   extendfs::CDataHeader& header, int64_t& nWritten, CApiError& error)
{
    nWritten = 0;
    CQvBinaryFileStream in;
    if (!migimport::OpenExportFile(in, sSource, error))
        return false;
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(
        g_sPathManager.GetExtendFS()->CreateFile(sTarget.c_str(), 0, error));
    if (!pWriter)
        return false;
    unsigned char* pBuffer = m_p.pBuffer;
    for (bool bFirst = true;; bFirst = false) {
        // The first block is read whole so that its header can be decoded.
        uint32_t nGot = 0;
        do {
            // Each read continues behind the bytes already there, and the length asked for shrinks
            // with them, so the buffer is never overrun.
            if (!in.Read(pBuffer + nGot, static_cast<uint32_t>(kBufferSize) - nGot, error)) {
                error.AddErrorText(sSource.c_str());
                return false;
            }
            const int n = in.GetLastCount();
            if (n < 0) {
                extendfs::SetSystemErrorNumber(error, EIO, sSource.c_str());
                return false;
            }
            if (n == 0)
                break;
            nGot += static_cast<uint32_t>(n);
        } while (bFirst && nGot < kBufferSize);
        // The customer import stores an empty export file as an empty file.
        const bool bEmptyKept = bFirst && nGot == 0 && m_p.bCustomerImport;
        // In the client import an empty file reaches this call with 0 bytes and is refused as too
        // short for a header.
        if (bFirst && !bEmptyKept && !migimport::RewriteHeaderBlock(pBuffer, nGot, *m_p.pLibrary, header, error)) {
            error.AddErrorText(sSource.c_str());
            return false;
        }
        // Zero bytes mean the end of the file, for the kept empty file already in the first pass.
        if (nGot == 0)
            break;
        if (!pWriter->Write(pBuffer, static_cast<int32_t>(nGot), error)) {
            error.AddErrorText(sTarget.c_str());
            return false;
        }
        nWritten += nGot;
    }
    CSimpleErrorHolder closeErrors;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &closeErrors)) {
        // The first error is passed on, since the caller takes a single one; a close that fails
        // without an error gets a general key.
        if (!closeErrors.m_Errors.empty())
            error = closeErrors.m_Errors.front();
        else
            SetKeyError(error, 0x301, "QVERR_FILE_CLOSE_FAILED");
        error.AddErrorText(sTarget.c_str());
        return false;
    }
    return true;
}

// Takes the figures from the dump's statistics record, because the files go over without being
// opened one by one. Description problems are reported and do not stop the move; a bad tree or a
// failed transfer does, with the reason in error.
bool CStoredSetImport::MoveBackupSet(int64_t nSet, const std::string& sSetFolder, int64_t& nStored,
                                  int64_t& nProtected, CApiError& error)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError descError;
    if (m_p.bCustomerImport) {
        // The customer import records the set even without a description.
        LoadExportDescription(desc, sSetFolder, descError);
        CApiError rowError;
        if (!UpsertBackupSet(m_p.nClientId, nSet, desc, rowError))
            AddError(rowError);
    } else if (!LoadExportDescription(desc, sSetFolder, descError)) {
        AddError(descError);
    } else if (!UpsertBackupSet(m_p.nClientId, nSet, desc, descError)) {
        AddError(descError);
    }
    m_p.pActivity->SetStatusText(kMonitorKindTitle, CFixedLocalizedString((sSetFolder + " - " + NameOf(desc)).c_str()));

    // Without a record of the set every figure is 0.
    MigSetStatistics stats;
    FindSetStatistics(nSet, stats);

    // The tree goes into storage whole: it may hold nothing but folders and
    // regular files.
    if (!CheckTreeRegular(sSetFolder, 0, error))
        return false;
    std::string sSource = sSetFolder;
    // The transfer gets the folder's path without the trailing slash that the listing functions
    // need.
    sSource.pop_back();
    // The count for the transfer includes the description objects, which are left out of
    // m_nImportedFiles below. The bytes likewise include the descriptions.
    const int64_t nFiles = stats.m_nFiles + stats.m_nLinks + stats.m_nDeltaFiles + stats.m_nObjects;
    const auto nBytes = static_cast<int64_t>(stats.m_dStoredBytes + stats.m_dOtherBytes + stats.m_dDescriptionSize);
    if (!g_sPathManager.GetExtendFS()->ImportEntry(StoredPath(nSet).c_str(), sSource, m_p.nLocationId, error, nFiles,
                                                   nBytes))
        return false;
    // Set only once the tree has really been taken from the export.
    m_bMoved = true;
    nStored = static_cast<int64_t>(stats.m_dStoredBytes);
    // Other bytes enter the set's size only with size accounting off: 800 stored and 150 other
    // bytes give 950 then, and 800 with it on. m_nStoredBytes below takes both in either case.
    if (!Settings().GetBool(configid::kSizeAccounting))
        nStored += static_cast<int64_t>(stats.m_dOtherBytes);
    nProtected = static_cast<int64_t>(stats.m_dFileSize + stats.m_dLinkSize + stats.m_dDeltaSize);
    m_nImportedFiles += stats.m_nFiles + stats.m_nLinks + stats.m_nDeltaFiles;
    m_nStoredBytes += static_cast<int64_t>(stats.m_dStoredBytes + stats.m_dOtherBytes);
    m_nKindFiles[kImportKindPlain] += stats.m_nFiles;
    m_nKindBytes[kImportKindPlain] += static_cast<int64_t>(stats.m_dFileSize);
    m_nKindFiles[kImportKindLinked] += stats.m_nLinks;
    m_nKindBytes[kImportKindLinked] += static_cast<int64_t>(stats.m_dLinkSize);
    m_nKindFiles[kImportKindDelta] += stats.m_nDeltaFiles;
    m_nKindBytes[kImportKindDelta] += static_cast<int64_t>(stats.m_dDeltaSize);
    if (m_p.bCustomerImport) {
        UpdateProgress(true);
        m_p.pActivity->SetStatusText(kMonitorKindStatus,
                                     CTranslatedLocalizedString("MON_MSG_IMPORTING_ITEM", sSource.c_str(),
                                                                StoredPath(nSet).c_str()));
    } else {
        UpdateProgress(false);
    }
    return true;
}

// Works in two steps: the link records of the dump name the files to look at, then each file is
// corrected in storage. One file's failure is reported and the rest go on; a false result means
// that the dump could not be read.
bool CStoredSetImport::RelinkMovedFiles(int64_t nSet, std::map<migimport::FileKey, int64_t>& links, CApiError& error)
{
    if (!m_p.pDump->ReadRecords(
            migdump::kRecordLibraryLink,
            [&](CMigRecordCursor& cursor, CApiError&) {
                int64_t fields[8] = {};
                ReadS32Fields(cursor, fields, 8);
                // Field 1 is the client and field 2 the set, fields 3 to 6 form the file key, and
                // field 7 is the exported library id. Records of other sets or clients are
                // skipped.
                if (!cursor.Overrun() && fields[2] == nSet && RecordApplies(fields[1]))
                    links[migimport::FileKey{fields[3], fields[4], fields[5], fields[6]}] = fields[7];
                return true;
            },
            error))
        return false;
    for (auto& link : links) {
        // The exported id means nothing on this server, so it is cleared before the attempt. It
        // stays 0 unless the file ends up linked to an entry here, and ImportBackupSets passes
        // over zeros.
        link.second = 0;
        const std::string sPath = StoredPath(nSet, std::get<0>(link.first), std::get<1>(link.first),
                                             std::get<2>(link.first), std::get<3>(link.first));
        CApiError linkError;
        int64_t nLibraryId = 0;
        bool bUnmapped = false;
        if (!RelinkStoredFile(sPath, nLibraryId, bUnmapped, linkError)) {
            linkError.AddErrorText(sPath.c_str());
            AddError(linkError);
            // A link to no library file listed here must not stay in
            // storage pointing at an id of the exporting server: it goes
            // back to its place in the export, as a copy would have left it.
            if (bUnmapped)
                ReturnToExport(nSet, link.first, sPath);
            continue;
        }
        link.second = nLibraryId;
    }
    return true;
}

void CStoredSetImport::ReturnToExport(int64_t nSet, const migimport::FileKey& key, const std::string& sPath)
{
    std::string sFolder = m_p.sSourceRoot;
    // File and generation 0 ask for the directory's folder and not for a file, and account and
    // client 0 because the path lies in the export tree.
    g_sPathManager.GetSetPath(sFolder, 0, 0, nSet, std::get<0>(key), std::get<1>(key), 0, 0);
    CApiError error;
    // The move took the whole set folder out of the export, so the folders leading to the file
    // usually have to be made again.
    if (!CreatePathDirectories(sFolder, error)) {
        AddError(error);
        return;
    }
    CSimpleErrorHolder holder;
    if (!extendfs::MoveEntryOut(*g_sPathManager.GetExtendFS(), sFolder, sPath, &holder))
        for (const CApiError& e : holder.m_Errors)
            AddError(e);
}

// There are three outcomes to tell apart. True with an id means relinked; true with 0 means that
// the file is no library link and was left alone; false means failure, with bUnmapped set when the
// map was the cause.
bool CStoredSetImport::RelinkStoredFile(const std::string& sPath, int64_t& nLibraryId, bool& bUnmapped,
                                        CApiError& error)
{
    nLibraryId = 0;
    bUnmapped = false;
    extendfs::CDataHeader header;
    if (!migimport::ReadStoredHeader(sPath, header, error))
        return false;
    // Only a library link is rewritten; a file with its own data never is.
    if ((header.fileFlags & extendfs::kFileFlagsLibrary) == 0)
        return true;
    migimport::LibraryEntry entry;
    if (!migimport::MapLibraryId(*m_p.pLibrary, header.libraryLinkId, entry, error)) {
        // Set for a missing map entry alone. After a failed read or rewrite the flag stays false,
        // and the file remains in storage.
        bUnmapped = true;
        return false;
    }
    if (!migimport::RewriteAsLibraryLink(sPath, entry.nLibraryId, entry.nAccountId, entry.nClientId, error))
        return false;
    nLibraryId = entry.nLibraryId;
    return true;
}

// The first whole record for the set and an applicable client wins; later ones are read but
// ignored. A read error is not reported: it shows as a missing record.
bool CStoredSetImport::FindSetStatistics(int64_t nSet, MigSetStatistics& stats)
{
    bool bFound = false;
    CApiError statsError;
    migimport::EachRecord(
        *m_p.pDump, migdump::kRecordSetStatistics, *m_p.pActivity,
        [&](CMigRecordCursor& cursor, CApiError&) {
            MigSetStatistics record;
            ReadSetStatisticsRecord(cursor, record);
            if (!bFound && !cursor.Overrun() && record.m_nSetId == nSet && RecordApplies(record.m_nClientId)) {
                stats = record;
                bFound = true;
            }
            return true;
        },
        statsError);
    // Clears what the caller passed in, so that a set without a record, or a search cut short by a
    // stop, gives zeros and not old figures.
    if (!bFound)
        stats = MigSetStatistics();
    return bFound;
}

void CStoredSetImport::ImportClientDumps()
{
    const std::string sRoot = m_p.sSourceRoot;
    std::list<std::string> names;
    CApiError listError;
    // Quiet, because ImportBackupSets has listed the same folder before and reported its failure
    // there.
    if (!ListFolder(sRoot, names, listError))
        return;
    m_p.pActivity->SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sRoot.c_str()));
    for (const std::string& sName : names) {
        if (IsStopRequested())
            break;
        // The text may stand anywhere in the name, so "main.dmp.1" is taken as a dump too.
        if (sName.find(".dmp") == std::string::npos)
            continue;
        std::string sTarget = StoredPath(0) + migimport::ClientDumpName(sName, m_p.sClientNumber);
        const std::string sSource = sRoot + sName;
        m_p.pActivity->SetStatusText(kMonitorKindStatus,
                      CTranslatedLocalizedString("MON_MSG_IMPORTING_ITEM", sSource.c_str(), sTarget.c_str()));
        CApiError error;
        if (!migimport::ImportFile(sTarget, sSource, m_p.nLocationId, m_p.pBuffer, kBufferSize, error))
            AddError(error);
    }
}

namespace {

// The serial of the client here, which names its dumps in storage.  False
// with a database error when the query fails; true with an empty serial
// when the client has no row.
bool ReadClientSerial(int64_t nClientId, std::string& sSerial, CApiError& error)
{
    sSerial.clear();
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :box_id";
    select.SetLong(":box_id", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    // Next returns 0 when it stands on a row. Without one the serial stays empty and the result is
    // still true, which the caller checks separately.
    if (rows->Next() == 0)
        sSerial = sysdb::ColumnText(*rows, 0);
    return true;
}

// Writes sName over the name stored after the header of the export file
// sPath, in the header's coding and in exactly the bytes the stored name
// takes: a shorter name padded with zero bytes, a longer one cut.
bool RenameInsideDump(const std::string& sPath, const std::string& sName, CApiError& error)
{
    // Opened for writing in place, and O_NOFOLLOW refuses a link as the last component, so the
    // change cannot land in a file outside the export.
    const int fd = ::open(sPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        extendfs::SetSystemErrorNumber(error, errno, sPath.c_str());
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    unsigned char head[128] = {};
    // Reads at most 128 bytes; a smaller file gives fewer, and the decoder is told the real
    // number.
    const ssize_t nRead = ::pread(fd, head, sizeof(head), 0);
    if (nRead < 0) {
        extendfs::SetSystemErrorNumber(error, errno, sPath.c_str());
        return false;
    }
    extendfs::CDataHeader header;
    const int nHeader = extendfs::DecodeDataHeader(header, head, static_cast<unsigned>(nRead), error);
    if (nHeader <= 0) {
        if (nHeader < 0)
            SetKeyError(error, 0x301, "QVERR_SHORT_FILE_HEADER_READ");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    const size_t nUnit = header.nameIsUnicode ? 2 : 1;
    // Made in the full length of the stored name and filled with zero bytes, which pads a shorter
    // name. For a stored length of 8, "553.dmp" is followed by one zero byte, while "12345678.dmp"
    // is cut to "12345678".
    std::string sStored(static_cast<size_t>(header.nameLength) * nUnit, '\0');
    // In a Unicode name each character goes to the first byte of its pair and the second stays
    // zero, so "553" takes the byte offsets 0, 2 and 4.
    for (size_t i = 0; i < sName.size() && i * nUnit < sStored.size(); ++i)
        sStored[i * nUnit] = sName[i];
    // The name starts right behind the header. Writing exactly its old length leaves the header,
    // the ACL and the contents where they were.
    if (::pwrite(fd, sStored.data(), sStored.size(), nHeader) != static_cast<ssize_t>(sStored.size())) {
        extendfs::SetSystemErrorNumber(error, errno != 0 ? errno : EIO, sName.c_str());
        return false;
    }
    return true;
}

}  // namespace

void CStoredSetImport::ImportCustomerDumps()
{
    const std::string sRoot = m_p.sSourceRoot;
    const std::string sClientFolder = StoredPath(0);
    std::list<std::string> names;
    CApiError listError;
    if (!ListFolder(sRoot, names, listError)) {
        AddError(listError);
        return;
    }
    m_p.pActivity->SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sRoot.c_str()));
    // The serial is queried at the first dump that needs it and kept for the others, so an export
    // that holds only "qvdelta.dmp" causes no query.
    bool bSerialRead = false;
    std::string sSerial;
    for (const std::string& sName : names) {
        if (sName.find(".dmp") == std::string::npos)
            continue;
        const std::string sSource = sRoot + sName;
        std::string sTarget;
        // This dump keeps its name in storage; the others are named after the client's serial, so
        // serial "553" gives "553.dmp".
        if (sName == "qvdelta.dmp") {
            sTarget = sClientFolder + sName;
            m_p.pActivity->SetStatusText(kMonitorKindTitle, CFixedLocalizedString(sName.c_str()));
        } else {
            if (!bSerialRead) {
                CApiError queryError;
                if (!ReadClientSerial(m_p.nClientId, sSerial, queryError)) {
                    AddError(queryError);
                    return;
                }
                bSerialRead = true;
            }
            // A client without its row here names none of its dumps.
            if (sSerial.empty())
                return;
            const std::string sNewName = sSerial + ".dmp";
            sTarget = sClientFolder + sNewName;
            m_p.pActivity->SetStatusText(kMonitorKindTitle, CFixedLocalizedString(sTarget.c_str()));
            // A moved file arrives with the name it carries inside, so that name is changed in the
            // export before the transfer. If this fails, the dump stays where it is and the
            // remaining ones are not tried.
            if (IsMoveMode()) {
                CApiError renameError;
                if (!RenameInsideDump(sSource, sNewName, renameError)) {
                    AddError(renameError);
                    return;
                }
            }
        }
        m_p.pActivity->SetStatusText(kMonitorKindStatus,
                                     CTranslatedLocalizedString("MON_MSG_IMPORTING_ITEM", sSource.c_str(),
                                                                sTarget.c_str()));
        CApiError error;
        // Unlike a failed rename, a failed transfer is reported and the next dump is still tried.
        if (!migimport::ImportFile(sTarget, sSource, m_p.nLocationId, m_p.pBuffer, kBufferSize, error))
            AddError(error);
        else if (IsMoveMode())
            m_bMoved = true;
    }
}
