// The media writer's writers: each queued file rebuilt from storage and
// written as parts onto the disks, with its catalogue records.  One writer
// on limited media (it alone moves the disk state), several otherwise.
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "activity/media/mediadisks.h"
#include "activity/media/mediaorderactivities.h"
#include "activity/media/mediapartfiles.h"
#include "extendfs/dataheader.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/keyerror.h"
#include "system/stores/as400objectlist.h"
#include "system/stores/clouditemrecord.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/ombrixitemxml.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"
#include "system/stores/vsscompinfo.h"
#include "system/streams/encfilestream.h"
#include "system/streams/pathdirectories.h"
#include "util/charbuffer.h"

namespace mediaprocess {

constexpr int32_t kErrorType = 0x301;
// Each writer thread owns one buffer of this size, and it caps every read. A block is therefore
// also the largest piece that has to fit whole on a disk.
constexpr int kBlockBytes = 131072;
constexpr int64_t kAs400Kind = 16;
constexpr int64_t kFirstItemKind = 50;
constexpr int64_t kLastItemKind = 55;
constexpr int64_t kFirstCloudKind = 56;
constexpr int64_t kLastCloudKind = 68;
constexpr uint64_t kComponentInfoFlag = 0x2000000;
// The distance from 1601 to 1970 in ticks of 100 nanoseconds, the unit of a Windows file time; ten
// million of them make a second.
constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;
constexpr int64_t kFileTimeTicks = 10000000;

// Kinds whose ACL area describes one mail item.
bool IsMailKind(int64_t nKind)
{
    // 16 is left out of the run on purpose: it is kAs400Kind, whose ACL area holds an object list
    // instead.
    return (nKind >= 13 && nKind <= 15) || nKind == 17;
}

// The mail record of a parsed mail item: every member but the two
// references (Int3, Int7) and the two texts (Text6, Text10) the catalogue
// has no column for.  Text7 is the item's display text (its subject);
// Text9, the one 50-byte text, the companies.
MediaMailRecord MailRecordOf(int64_t nFileId, const MailItemInfo& mail)
{
    MediaMailRecord r;
    r.nFileId = nFileId;
    r.sAttachNames = mail.Text1;
    r.nAttachNumber = mail.Int1;
    r.nMailSize = mail.Int2;
    r.nImportance = static_cast<int16_t>(mail.Short1);
    r.sTo = mail.Text2;
    r.sFrom = mail.Text3;
    r.sBcc = mail.Text4;
    r.sCc = mail.Text5;
    r.nFlag = static_cast<int16_t>(mail.Short2);
    r.nPriority = static_cast<int16_t>(mail.Short3);
    r.nReceivedTime = static_cast<int64_t>(mail.UInt4);
    r.sSubject = mail.Text7;
    r.sCategories = mail.Text8;
    r.sCompanies = mail.Text9;
    r.nCreationTime = mail.Int5;
    r.nSentTime = mail.Int6;
    return r;
}

// Seconds since 1970 of a Windows file time (truncating).
int64_t UnixTimeOf(uint32_t nLow, uint32_t nHigh)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A tick count of 116444736015000000 is 15000000 past 1970 and gives 1; a file time of zero
    // gives -11644473600. Division rounds toward zero, so half a second before 1970 gives 0.
    const int64_t nTicks = static_cast<int64_t>((static_cast<uint64_t>(nHigh) << 32) | nLow);
    return (nTicks - kFileTimeTo1970) / kFileTimeTicks;
}

// The time broken down as UTC and composed again as local time.
int64_t GmtComposed(int64_t nTime)
{
    // The result differs from the input by the local zone's offset. On a machine two hours ahead
    // of UTC, 7200 breaks down as 02:00, and 02:00 read as local time is 0. A time whose year does
    // not fit the broken-down form gives 0.
    const time_t t = static_cast<time_t>(nTime);
    struct tm broken {};
    if (gmtime_r(&t, &broken) == nullptr)
        return 0;
    return static_cast<int64_t>(QV_mktime(&broken));
}

}  // namespace mediaprocess

// Body of one writer thread. A file that fails is reported inside WritePendingItem, which then
// returns normally, so the loop goes on with the next file; only an exception or a missing buffer
// ends the thread before the queue does.
void CCDWriterActivity::ProcessPendingItems()
{
    // The run counted this thread in before starting it.
    try {
        // The nothrow form turns a failed allocation into a null pointer, so it is reported with
        // the size asked for and does not go through the catch below.
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[mediaprocess::kBlockBytes]);
        if (!buffer) {
            CApiError error;
            SetKeyError(error, mediaprocess::kErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                        static_cast<int64_t>(mediaprocess::kBlockBytes));
            AddError(error);
        } else {
            // One factory serves all files of this thread. WritePendingItem closes the restorers
            // it gets from it but never deletes them.
            CRestorerFactory factory;
            PendingItem item;
            while (NextPendingItem(item))
                WritePendingItem(item, factory, buffer.get());
        }
    } catch (const std::exception& e) {
        FailOnException(e);
    }
    // Stands outside the try so that the count is given back after a normal end, a failed
    // allocation and a caught exception alike.
    WorkerLeft();
}

// Takes one file from storage to its parts and records. Failures before the copy loop return at
// once, as no part exists yet; from the loop on they only set bFailed, so that the restorer and
// the part are closed before the parts are removed. Records are added after everything closed
// without error.
void CCDWriterActivity::WritePendingItem(const PendingItem& item, CRestorerFactory& factory, unsigned char* pBuffer)
{
    CApiError error;
    const std::string sPath = StoredPath(item);
    // "when empty": the key and the path only when nothing set an error yet.
    auto failWith = [&](const char* pszKey) {
        // An error already set by the failing call says more than the general key, so it is kept;
        // the path is added either way.
        if (error.m_nNumber == 0)
            SetKeyError(error, mediaprocess::kErrorType, pszKey);
        error.AddErrorText(sPath.c_str());
        AddError(error);
    };
    // A stream that does not parse: the key, the path and "Load".
    auto failLoad = [&](const char* pszKey) {
        // Unlike failWith, this drops whatever the error held, so the given key is the one
        // reported.
        error = CApiError();
        SetKeyError(error, mediaprocess::kErrorType, pszKey);
        error.AddErrorText(sPath.c_str());
        error.AddErrorText("Load");
        AddError(error);
    };

    // 1.-4. The stored file, its header and name.
    std::shared_ptr<CFileStore> pStore =
        m_pFileStores ? m_pFileStores->Get(item.nApplicationId, item.nDirectoryId, CFileStore::MODE_READ) : nullptr;
    QvDataReaderHold reader;
    if (!OpenStoredGeneration(item, pStore, reader, error)) {
        AddError(error);
        return;
    }
    extendfs::CDataHeader header;
    std::string sName;
    if (!ReadFileHeaderAndName(*reader.Get(), header, sName, error)) {
        failWith("QVERR_SHORT_FILE_HEADER_READ");
        return;
    }
    // The narrowing makes a value of 0x80000000 or more negative. The same number goes into the
    // resume key, the part's file name and the catalogue record, so all three must keep using this
    // variable. At kLevelByFile or below the resume key holds 0 for the time, and one finished
    // entry then covers all generations of the file id.
    const int64_t nBackupTime = static_cast<int32_t>(header.backupTime);
    // A file a resumed run finished before its stop is not written again
    // (keyed as the spill file's replay keys it).
    if (m_bResumed &&
        m_ReplayedFinished.count({item.nFileId, m_nItemLevel > CPendingItemQueue::kLevelByFile ? nBackupTime : 0}) != 0)
        return;

    // 7. The ACL stream of the kinds whose catalogue records come from it:
    // a mail item, an AS400 object list, an item description, a cloud item
    // record.  A stream that is short or does not parse fails its file.
    MailItemInfo mail;
    // These stay empty for other kinds, which lets the record loop at the end run without asking
    // for the kind.
    As400ObjectList objects;
    MediaItemRecord itemRecord;
    Office365ItemRecord cloudRecord;
    // The ranges do not overlap, so at most one of the four flags is true, and a kind outside them
    // skips the ACL step.
    const bool bMail = mediaprocess::IsMailKind(item.nDirKind);
    const bool bAs400 = item.nDirKind == mediaprocess::kAs400Kind;
    const bool bItem = item.nDirKind >= mediaprocess::kFirstItemKind && item.nDirKind <= mediaprocess::kLastItemKind;
    const bool bCloud =
        item.nDirKind >= mediaprocess::kFirstCloudKind && item.nDirKind <= mediaprocess::kLastCloudKind;
    if (bMail || bAs400 || bItem || bCloud) {
        const char* pszShort = bMail    ? "QVERR_SHORT_MAIL_INFO_READ"
                               : bAs400 ? "QVERR_SHORT_AS400_READ"
                                        : "QVERR_SHORT_ACL_READ";
        // A damaged header's length costs its file, not the run's memory.
        if (header.aclLength > extendfs::kLargestStoredAcl) {
            failWith(pszShort);
            return;
        }
        std::vector<unsigned char> acl(static_cast<size_t>(header.aclLength));
        const int64_t nRead =
            storeditems::ReadAll(*reader.Get()->Get(), acl.data(), static_cast<int64_t>(acl.size()), error);
        // Comparing for the exact length catches both a short read and a negative result.
        if (nRead != static_cast<int64_t>(acl.size())) {
            failWith(pszShort);
            return;
        }
        if (bMail) {
            // The header's ACL text width says which layout the item uses.
            mail.WideLayout = header.auxFlag;
            if (!mail.Parse(acl.data(), static_cast<uint32_t>(acl.size()))) {
                failLoad("QVERR_SHORT_MAIL_INFO_READ");
                return;
            }
        }
        if (bAs400 && !ParseAs400ObjectList(objects, acl.data(), acl.size())) {
            // Clearing first makes failWith set its key, since it keeps an error that is already
            // there.
            error = CApiError();
            failWith("QVERR_FAIL_PARSE_AS400_OBJ_LIST");
            return;
        }
        if (bItem && !Ombrix::LoadItemFromAclBlock(acl.data(), static_cast<uint32_t>(acl.size()), itemRecord.item)) {
            failLoad("RODOZIRIZ_BAD_ACL_ERR");
            return;
        }
        if (bCloud && !ReadOffice365Attributes(cloudRecord, acl.data(), acl.size())) {
            failLoad("QVERR_SHORT_ACL_READ");
            return;
        }
        itemRecord.nFileId = item.nFileId;
    }

    // 8.-9. The restorer, and the component information it carries.
    CGenericRestorer* pRestorer = factory.GetRestorer(static_cast<int>(header.fileFlags), &ActivePathManager(), 0, 0,
                                                      -1, 0, 0, 0);
    // The restorer is chosen by the header's flags; none for them means the file cannot be
    // rebuilt.
    if (pRestorer == nullptr) {
        failWith("QVERR_BINFILE_INCONSISTENT_FLAGS");
        return;
    }
    StoredFileKey key{m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber, item.nApplicationId,
                      item.nDirectoryId, item.nFileId, item.nGeneration};
    if (!pRestorer->Open(key, kRestoreNamedStream, error, reader.Get(), 0)) {
        pRestorer->Close();
        failWith("QVERR_FAILED_READ");
        return;
    }
    // Dropped only after Open, which is handed this reader; the copy loop reads through the
    // restorer alone.
    reader.Reset(nullptr);
    const bool bComponents = IsItemLevelSet(m_nSetType) && (header.fileFlags & mediaprocess::kComponentInfoFlag) != 0;
    CVssCompInfoRestorer components;
    CCharBuffer componentOutput;
    VssComponentList componentList;
    bool bFailed = false;
    // No return here, because the restorer is already open: bFailed skips the loop and leads to
    // the common close and error path.
    if (bComponents && !components.Begin(&header, error))
        bFailed = true;

    // 10. The copy loop.
    const bool bLimited = m_Request.media.nCapacityMiB > 0;
    // Zero means that no part has been opened, so a disk numbered 0 could not be told from that. A
    // file that starts on disk 2 and ends on disk 4 leaves 2 and 4 here.
    int64_t nFirstDisk = 0;
    int64_t nLastDisk = 0;
    int64_t nWritten = 0;
    std::string sRelativeName;
    std::unique_ptr<CQvEncFileStream> pPart;
    std::string sPartPath;
    while (!bFailed) {
        if (IsStopRequested()) {
            SetKeyError(error, mediaprocess::kErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            bFailed = true;
            break;
        }
        bool bEof = false;
        const int nRead = pRestorer->Read(pBuffer, mediaprocess::kBlockBytes, bEof, error);
        if (nRead < 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, mediaprocess::kErrorType, "QVERR_FAILED_READ");
            bFailed = true;
            break;
        }
        // Comes before the test for zero bytes, so the component parser is also given the final
        // empty read.
        if (bComponents &&
            !FeedVssComponentData(components, pBuffer, static_cast<size_t>(nRead), componentOutput, componentList,
                                  error)) {
            bFailed = true;
            break;
        }
        if (nRead == 0)
            break;
        // A block is not split between disks. With 100000 bytes free and 131072 read, the whole
        // block goes to a new disk and the 100000 stay unused.
        if (bLimited && GetFreeSpace() < nRead) {
            if (!NewDisk(error)) {
                error = CApiError();
                SetKeyError(error, mediaprocess::kErrorType, "QVERR_NEW_CD_SPACE_IS_ZERO");
                bFailed = true;
                break;
            }
            // Dropping the old part makes the test below open another one, in the new disk's
            // directory.
            if (pPart) {
                CApiError ignored;
                pPart->Close(ignored);
                pPart.reset();
            }
        }
        if (!pPart) {
            // Parts are opened only once there is a block to write, so an empty file creates
            // neither a part nor a directory. The disk number is read after any change of disk
            // above.
            const int64_t nDisk = m_pLayout->GetDiskNumber();
            const std::string sDirectory = MediaPartDirectory(m_Request.sBufferDir, m_nRequestId, nDisk,
                                                              item.nApplicationId, item.nDirectoryId);
            sPartPath = MediaPartFileName(sDirectory, item.nFileId, m_nItemLevel, nBackupTime);
            pPart = std::make_unique<CQvEncFileStream>(reinterpret_cast<const unsigned char*>(m_sKey.data()),
                                                       static_cast<uint32_t>(m_sKey.size()));
            // The directory is created only when the first open fails, which spares that work for
            // later files in the same directory.
            if (!pPart->Open(sPartPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error)) {
                error = CApiError();
                {
                    std::lock_guard<std::mutex> lock(m_DirectoryMutex);
                    CreatePathDirectories(sDirectory + "/", error);
                }
                // The result of creating the directories is ignored; the second open decides
                // whether the file can be written.
                error = CApiError();
                if (!pPart->Open(sPartPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error)) {
                    error.AddErrorText(sPartPath.c_str());
                    pPart.reset();
                    bFailed = true;
                    break;
                }
            }
            // Set after a successful open, so the range ends at the last disk that really got a
            // part.
            nLastDisk = nDisk;
            if (nFirstDisk == 0)
                nFirstDisk = nDisk;
        }
        if (!pPart->Write(pBuffer, static_cast<uint32_t>(nRead), error)) {
            if (error.m_nNumber == 0)
                SetKeyError(error, mediaprocess::kErrorType, "QVERR_FAILED_WRITE");
            error.AddErrorText(sPartPath.c_str());
            bFailed = true;
            break;
        }
        // Counts the bytes handed to the part streams, summed over all disks.
        nWritten += nRead;
        if (bLimited)
            ChargeSpace(nRead);
    }

    // 11. Everything closed.
    pRestorer->Close();
    if (pPart) {
        CApiError closeError;
        // A close error fails the file, but does not replace an earlier error.
        if (!pPart->Close(closeError) && !bFailed) {
            error = closeError;
            error.AddErrorText(sPartPath.c_str());
            bFailed = true;
        }
        pPart.reset();
    }

    if (bFailed) {
        // 14. The file's parts go, its space comes back.
        if (error.m_nNumber == 0)
            SetKeyError(error, mediaprocess::kErrorType, "UNKNOWN_ERROR_NO_ERROR");
        error.AddErrorText(sPath.c_str());
        AddError(error);
        if (nFirstDisk > 0) {
            for (int64_t nDisk = nFirstDisk; nDisk <= nLastDisk; ++nDisk) {
                const std::string sDirectory = MediaPartDirectory(m_Request.sBufferDir, m_nRequestId, nDisk,
                                                                  item.nApplicationId, item.nDirectoryId);
                std::remove(MediaPartFileName(sDirectory, item.nFileId, m_nItemLevel, nBackupTime).c_str());
            }
            // Returns the layout to the state after the last file that succeeded. If that was disk
            // 3 with 500000 bytes left and this file had moved on to disk 4, the next file starts
            // on disk 3 with 500000 again.
            if (bLimited) {
                std::lock_guard<std::mutex> lock(m_CounterMutex);
                m_pLayout->SetDiskState(m_SavedDisk.nDisk, m_SavedDisk.nRemaining);
            }
        }
        return;
    }
    // A file the restorer gave nothing of leaves nothing behind.
    if (nFirstDisk == 0)
        return;

    // 12.-13. The catalogue records and the counters.
    MediaFileRecord record;
    record.nDiskFirst = static_cast<int16_t>(nFirstDisk);
    record.nDiskLast = static_cast<int16_t>(nLastDisk);
    record.nFlag = 0;
    record.nDirType = item.nDirKind;
    record.nPathId = item.nDirectoryId;
    record.nFileId = item.nFileId;
    record.nHeaderSize = MediaHeaderPartSize(header);
    record.nFileSize = nWritten;
    record.nOriginalSize = static_cast<int64_t>(header.fileSize);
    record.nStreamSize = static_cast<int64_t>(header.streamSize);
    record.nBackupTime = nBackupTime;
    record.sFileName = sName;
    record.nModifyTime = mediaprocess::UnixTimeOf(header.modifyTimeLow, header.modifyTimeHigh);
    record.nGmtTime = mediaprocess::GmtComposed(record.nModifyTime);
    // The mask keeps the upper half zero: 0x80000000 is stored as 2147483648, not as a negative
    // number.
    record.nAttributes = static_cast<int64_t>(header.fileAttributes & 0xFFFFFFFFu);
    record.nHeaderFlags = static_cast<int64_t>(header.fileFlags & 0xFFFFFFFFu);

    // Held until the counters are updated, so that one file's records, the saved disk state and
    // the totals change together while other writers wait.
    std::unique_lock<std::mutex> lock(m_CounterMutex);
    for (const VssComponentEntry& entry : componentList.entries) {
        MediaComponentRefRecord ref;
        ref.nComponentFileId = item.nFileId;
        ref.nComponentGeneration = item.nGeneration;
        ref.nEntryFileId = entry.nFirst;
        ref.nEntryGeneration = entry.nSecond;
        ref.sEntryName = entry.sFirst;
        ref.nEntryFlags = entry.nThird;
        m_Catalog.Add(ref);
    }
    m_Catalog.Add(record);
    // Moves the point a failed file falls back to. It must follow the file's success, or a
    // rollback would keep space charged for removed parts.
    if (bLimited) {
        m_SavedDisk.nDisk = m_pLayout->GetDiskNumber();
        m_SavedDisk.nRemaining = m_pLayout->GetRemaining();
    }
    if (bMail)
        m_Catalog.Add(mediaprocess::MailRecordOf(item.nFileId, mail));
    for (const As400Object& object : objects.objects) {
        MediaAS400Record as400;
        as400.nFileId = item.nFileId;
        as400.sObjectName = object.sName;
        as400.sObjectType = object.sType;
        as400.nSize = object.nSize;
        m_Catalog.Add(as400);
    }
    if (bItem)
        m_Catalog.Add(itemRecord);
    if (bCloud)
        m_Catalog.Add(cloudRecord);
    ++m_nFilesWritten;
    m_dStreamBytes += static_cast<double>(record.nStreamSize);
    m_dBytesWritten += static_cast<double>(nWritten);
    // Copied under the lock, so the callback gets this file's own count even if another writer
    // raises it meanwhile.
    const int64_t nFiles = m_nFilesWritten;
    // Released before the callback, so a slow callback does not hold up the other writers. With
    // several writers the calls can therefore arrive out of numerical order.
    lock.unlock();
    if (m_FileRecorded)
        m_FileRecorded(nFiles);
}
