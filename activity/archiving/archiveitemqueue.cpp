/*
 * Carries archive items from producers to a consumer through a deque guarded by m_Mutex and, while
 * a spool file is being written, puts each item into the spool's buffer before it enters the
 * deque. The first call that needs the queue opens it, and what Open finds decides whether an old
 * file is replayed or a new one is filled. Written bytes pass from WriteItem through m_Buffer and
 * WriteWhole to m_Output; replayed ones come back through ReadSpoolInt32 and ReadBatch into the
 * same deque. GetNextItem then folds neighbouring items of one directory into a single request.
 * The private methods take no lock themselves and rely on their public caller holding it.
 */
#include "activity/archiving/archiveitemqueue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/lockers/pitcfiles.h"

namespace itemqueue {

constexpr char kItemSpoolMagic[4] = {'Z', 'E', 'K', 'R'};
// The most bytes handed to one write.
constexpr uint64_t kLargestWrite = uint64_t{1} << 30;

void StoreSpoolInt32(uint8_t* p, int64_t nValue)
{
    // Converting to unsigned keeps the low 32 bits: -1 is stored as FF FF FF FF, and 4294967301
    // (2^32 + 5) as 05 00 00 00. Shifting the bytes out one by one keeps the file's byte order
    // independent of the host.
    const uint32_t n = static_cast<uint32_t>(nValue);
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
    p[2] = static_cast<uint8_t>(n >> 16);
    p[3] = static_cast<uint8_t>(n >> 24);
}

int32_t LoadSpoolInt32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; left alone it would become a signed int,
    // which cannot hold a top byte of 0x80 or more shifted by 24.
    const uint32_t n = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(n);
}

// Adds an item's generations to the request's entry.
void MergeIntoRequest(DirectoryRequest& request, const ArchiveItem& item)
{
    // An item without generations adds nothing here, so its entry number does not appear in the
    // request on its account.
    for (int64_t nGeneration : item.generations)
        AppendToIdMap(request.entries, item.nEntryNumber, nGeneration);
}

}  // namespace itemqueue

// Serves values from the buffer and goes to the file only when fewer than 4 bytes are left in it.
// When it returns true with bEnd set, nValue has not been written, so a caller that allows the end
// must test bEnd first.
bool ReadSpoolInt32(SpoolInput& input, int32_t& nValue, bool& bEnd, bool bEndAllowed, CApiError& error)
{
    bEnd = false;
    if (input.buffer.size() < archiveitemqueue::kBufferSize)
        input.buffer.resize(archiveitemqueue::kBufferSize);
    // A value may straddle two reads. With nPos 8 and nEnd 10, the 2 held bytes move to the front
    // and the next read asks for 65534 bytes behind them. It loops because one read may still
    // bring too little.
    while (input.nEnd - input.nPos < 4) {
        const size_t nHeld = input.nEnd - input.nPos;
        if (nHeld > 0 && input.nPos > 0)
            std::memmove(input.buffer.data(), input.buffer.data() + input.nPos, nHeld);
        input.nPos = 0;
        input.nEnd = nHeld;
        if (!input.file.Read(input.buffer.data() + nHeld, static_cast<uint32_t>(archiveitemqueue::kBufferSize - nHeld), error))
            return false;
        const int nRead = input.file.GetLastCount();
        if (nRead <= 0) {
            // The end is accepted only where an item could start and no byte is held over; 1 to 3
            // stray bytes, or an end between two values of an item, count as short data.
            if (nHeld == 0 && bEndAllowed) {
                bEnd = true;
                return true;
            }
            SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_SHORT_DATA_READ");
            return false;
        }
        input.nEnd += static_cast<size_t>(nRead);
    }
    nValue = itemqueue::LoadSpoolInt32(input.buffer.data() + input.nPos);
    input.nPos += 4;
    // Counts bytes handed out, not bytes fetched from the file, so what still sits in the buffer
    // is included when ReadBatch checks a generation count against it.
    input.nUnread -= 4;
    return true;
}

CArchiveItemQueue::CArchiveItemQueue(int64_t nArchiveId) : m_nArchiveId(nArchiveId), m_Buffer(archiveitemqueue::kBufferSize) {}

CArchiveItemQueue::~CArchiveItemQueue()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    CApiError ignored;
    // FinishAdding leaves m_Output open with an empty buffer, so this has work only for a queue
    // destroyed while still writing. After Abort nothing is buffered, and nothing more reaches the
    // file.
    if (m_eState != MemoryOnly && m_Output.IsOpen())
        FlushBuffer(ignored);
    m_Output.Close(ignored);
    m_Input.file.Close(ignored);
    m_Items.clear();
}

CArchiveItemQueue::State CArchiveItemQueue::GetState()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_eState;
}

void CArchiveItemQueue::AddPath(CApiError& error) const
{
    error.AddErrorText(m_sPath.c_str());
}

// The state is set last on each successful path, so a failure leaves the queue NotOpened and the
// next call that needs it runs Open again.
bool CArchiveItemQueue::Open(CApiError& error)
{
    if (m_nArchiveId == -1) {
        m_eState = MemoryOnly;
        return true;
    }
    std::string sFolder;
    GetPitcDirectory(sFolder);
    GetPitcSpoolFilePath(m_nArchiveId, m_sPath);
    if (sFolder.empty() || m_sPath.empty()) {
        SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_ARCHIVE_SPOOL_NO_BACKUP_ROOT", m_nArchiveId);
        return false;
    }
    m_sFolder = sFolder;
    if (!platformfs::MakeSureDirExists(sFolder.c_str(), &error, nullptr))
        return false;

    // Only a file known to be missing is made: a replacement would lose the
    // items of one that could not be looked at.
    struct stat st {};
    const bool bExists = ::stat(m_sPath.c_str(), &st) == 0;
    if (!bExists && errno != ENOENT) {
        error.SetSystemError();
        AddPath(error);
        return false;
    }
    if (bExists) {
        if (!m_Input.file.Open(m_sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error)) {
            AddPath(error);
            return false;
        }
        // Must be set before the first read, which counts down from it. A file holding just its
        // 8-byte head arrives at 0 here and replays as an empty queue.
        m_Input.nUnread = m_Input.file.GetSize();
        int32_t nMagic = 0;
        int32_t nVersion = 0;
        bool bEnd = false;
        if (!ReadSpoolInt32(m_Input, nMagic, bEnd, false, error) ||
            !ReadSpoolInt32(m_Input, nVersion, bEnd, false, error)) {
            AddPath(error);
            return false;
        }
        // The first four bytes are read past, not compared: the version
        // alone tells whether the file replays.
        (void)nMagic;
        if (nVersion != archiveitemqueue::kSpoolVersion) {
            SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_VERSION_MISMATCH", nVersion, archiveitemqueue::kSpoolVersion);
            AddPath(error);
            return false;
        }
        m_eState = Reading;
        return true;
    }

    // The head goes in whole through a new file renamed into place: a reader
    // never finds a spool file without it.
    uint8_t head[8];
    std::memcpy(head, itemqueue::kItemSpoolMagic, 4);
    itemqueue::StoreSpoolInt32(head + 4, archiveitemqueue::kSpoolVersion);
    if (!WriteFileReplacing(m_sPath.c_str(), head, sizeof head, error) ||
        !m_Output.Open(m_sPath.c_str(), CQvBinaryFileStream::OPEN_APPEND, error)) {
        AddPath(error);
        return false;
    }
    m_nBuffered = 0;
    // The head counts as whole, so a failed first write cuts the file back to 8 bytes, not to 0,
    // and it can still be replayed.
    m_nWholeBytes = sizeof head;
    m_eState = Writing;
    return true;
}

bool CArchiveItemQueue::EnsureOpen(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // True for a finished or aborted queue as well: it says that the queue has been opened, not
    // that it takes items.
    return m_eState != NotOpened || Open(error);
}

bool CArchiveItemQueue::WriteWhole(const uint8_t* pBytes, uint64_t nLength, CApiError& error)
{
    uint64_t nDone = 0;
    while (nDone < nLength) {
        // The piece has to fit a 32-bit count: 2^31 + 5 bytes go out as 2^30, 2^30 and 5.
        const uint32_t nPiece = static_cast<uint32_t>(std::min<uint64_t>(nLength - nDone, itemqueue::kLargestWrite));
        if (!m_Output.Write(pBytes + nDone, nPiece, error)) {
            // What went in of these bytes goes again, so the file ends with
            // its last whole item.
            CApiError ignored;
            if (m_Output.Seek(m_nWholeBytes, 0, ignored))
                m_Output.Truncate(ignored);
            AddPath(error);
            return false;
        }
        nDone += nPiece;
    }
    // Moves only after the last piece is in. During the loop it still marks the end of the
    // previous write, which is the offset the failure branch cuts back to.
    m_nWholeBytes += static_cast<int64_t>(nLength);
    return true;
}

bool CArchiveItemQueue::FlushBuffer(CApiError& error)
{
    if (m_nBuffered == 0)
        return true;
    // The buffer holds whole items that were taken: on failure they stay
    // for the next write.
    if (!WriteWhole(m_Buffer.data(), m_nBuffered, error))
        return false;
    m_nBuffered = 0;
    return true;
}

void CArchiveItemQueue::PutInt32(int64_t nValue)
{
    itemqueue::StoreSpoolInt32(m_Buffer.data() + m_nBuffered, nValue);
    m_nBuffered += 4;
}

bool CArchiveItemQueue::WriteItem(const ArchiveItem& item, CApiError& error)
{
    // Four leading values and the generations at 4 bytes each: an item with 3 generations takes 28
    // bytes.
    const uint64_t nItemBytes = 16 + 4 * static_cast<uint64_t>(item.generations.size());
    // With 65520 bytes pending, a 28-byte item would reach 65548, so the buffer goes out first and
    // no item is split between two buffers. If that fails, nothing of this item has been stored
    // and it can be refused cleanly. For an oversized item this flush also keeps the file in the
    // order of adding.
    if (m_nBuffered + nItemBytes > archiveitemqueue::kBufferSize && !FlushBuffer(error))
        return false;
    // Up to 16380 generations fit, as 16 + 4 * 16380 is exactly 65536. PutInt32 checks no bounds
    // and depends on the room made above.
    if (nItemBytes <= archiveitemqueue::kBufferSize) {
        PutInt32(item.nDirectoryNumber);
        PutInt32(item.nDirectoryId);
        PutInt32(item.nEntryNumber);
        PutInt32(static_cast<int64_t>(item.generations.size()));
        for (int64_t nGeneration : item.generations)
            PutInt32(nGeneration);
        return true;
    }
    // An item larger than the buffer is written on its own, all of it or
    // none.
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(nItemBytes));
    } catch (const std::bad_alloc&) {
        SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nItemBytes));
        return false;
    }
    uint8_t* p = bytes.data();
    for (int64_t nValue : {item.nDirectoryNumber, item.nDirectoryId, item.nEntryNumber,
                           static_cast<int64_t>(item.generations.size())}) {
        itemqueue::StoreSpoolInt32(p, nValue);
        p += 4;
    }
    for (int64_t nGeneration : item.generations) {
        itemqueue::StoreSpoolInt32(p, nGeneration);
        p += 4;
    }
    return WriteWhole(bytes.data(), nItemBytes, error);
}

bool CArchiveItemQueue::AddItem(const ArchiveItem& item, CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_eState == NotOpened && !Open(error))
            return false;
        if (m_eState == Writing) {
            // The completion byte is shared memory of this process and has no form in the file, so
            // only a memory queue can carry it.
            if (item.pCompletion != nullptr) {
                SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_FILE_ITEM_WITH_COMPLETE");
                return false;
            }
            if (!WriteItem(item, error))
                return false;
        } else if (m_eState != MemoryOnly) {
            SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_FAILED_TO_ADD_ARCH_ITEM");
            return false;
        }
        // Reached only after the item was spooled without error, so the consumer cannot be given
        // one that was refused. The item's bytes may still be in m_Buffer and not yet in the file.
        m_Items.push_back(item);
    }
    // Notified after the mutex is let go, so that a woken consumer does not run straight into it.
    m_Changed.notify_all();
    return true;
}

bool CArchiveItemQueue::ReadBatch(CApiError& error)
{
    for (size_t n = 0; n < archiveitemqueue::kBatchItems; ++n) {
        int32_t nNumber = 0;
        int32_t nId = 0;
        int32_t nEntry = 0;
        int32_t nCount = 0;
        bool bEnd = false;
        // Only an item's first value may meet the end of the file. A batch that adds nothing is
        // how GetNextItem learns that the replay is over.
        if (!ReadSpoolInt32(m_Input, nNumber, bEnd, true, error)) {
            AddPath(error);
            return false;
        }
        if (bEnd)
            return true;
        if (!ReadSpoolInt32(m_Input, nId, bEnd, false, error) || !ReadSpoolInt32(m_Input, nEntry, bEnd, false, error) ||
            !ReadSpoolInt32(m_Input, nCount, bEnd, false, error)) {
            AddPath(error);
            return false;
        }
        // A damaged count would otherwise make a huge list before the short
        // read shows.
        if (nCount < 0 || static_cast<int64_t>(nCount) * 4 > m_Input.nUnread) {
            SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_SHORT_DATA_READ");
            AddPath(error);
            return false;
        }
        ArchiveItem item;
        item.nDirectoryNumber = nNumber;
        item.nDirectoryId = nId;
        item.nEntryNumber = nEntry;
        item.generations.reserve(static_cast<size_t>(nCount));
        for (int32_t i = 0; i < nCount; ++i) {
            int32_t nGeneration = 0;
            if (!ReadSpoolInt32(m_Input, nGeneration, bEnd, false, error)) {
                AddPath(error);
                return false;
            }
            item.generations.push_back(nGeneration);
        }
        m_Items.push_back(std::move(item));
    }
    return true;
}

bool CArchiveItemQueue::GetNextItem(bool& bTaken, DirectoryRequest& request, CApiError& error,
                                    const std::function<bool()>& giveUp)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    bTaken = false;
    if (m_eState == NotOpened && !Open(error))
        return false;
    // The caller may pass the same request again, and merging only appends, so old entries have to
    // go first.
    request.entries.clear();
    request.pCompletion = nullptr;
    // Abort leaves m_Items filled; this test keeps the leftover items from being handed out.
    if (m_eState == Aborted) {
        SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_FAILED_TO_GET_NEXT_ELEMENT");
        return false;
    }
    // The state matters only once the list is empty, so a finished queue still delivers what it
    // holds before reporting the end.
    while (m_Items.empty()) {
        if (m_eState == Reading) {
            if (!ReadBatch(error))
                return false;
            if (m_Items.empty())
                return true;
        } else if (m_eState == Writing || m_eState == MemoryOnly) {
            if (!giveUp) {
                // A timeout or a spurious wake-up is no result in itself: the loop simply looks at
                // the list and the state again.
                m_Changed.wait_for(lock, std::chrono::seconds(archiveitemqueue::kWaitSeconds));
            } else {
                m_Changed.wait_for(lock, std::chrono::seconds(1));
                if (m_Items.empty() && m_eState != Aborted) {
                    // The callback runs unlocked, so an item can arrive meanwhile. The list is
                    // therefore tested again afterwards, and a new item wins over giving up.
                    lock.unlock();
                    const bool bGiveUp = giveUp();
                    lock.lock();
                    if (bGiveUp && m_Items.empty())
                        return true;
                }
            }
        } else if (m_eState == Finished) {
            return true;
        }
        // Tested inside the loop because an item may have been added before the abort during the
        // same wait, which would otherwise end the loop as a success.
        if (m_eState == Aborted) {
            SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_FAILED_TO_GET_NEXT_ELEMENT");
            return false;
        }
    }

    bTaken = true;
    const ArchiveItem& first = m_Items.front();
    request.nDirectoryNumber = first.nDirectoryNumber;
    request.nDirectoryId = first.nDirectoryId;
    request.pCompletion = first.pCompletion;
    itemqueue::MergeIntoRequest(request, first);
    // Noted before pop_front, which destroys the item that first refers to.
    const bool bMerge = first.pCompletion == nullptr;
    m_Items.pop_front();
    // Only direct neighbours merge, which preserves the order of arrival. With directories 7, 7,
    // 8, 7 queued under one id, the first call takes two items, the second takes 8 and the third
    // the last 7.
    while (bMerge && !m_Items.empty()) {
        const ArchiveItem& next = m_Items.front();
        if (next.pCompletion != nullptr || next.nDirectoryNumber != request.nDirectoryNumber ||
            next.nDirectoryId != request.nDirectoryId)
            break;
        itemqueue::MergeIntoRequest(request, next);
        m_Items.pop_front();
    }
    return true;
}

bool CArchiveItemQueue::FinishAdding(CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A queue finished before its first item still ends (an unopened
        // one would keep its consumer waiting for ever).
        if (m_eState == NotOpened && !Open(error))
            return false;
        if (m_eState == Writing) {
            // The items spooled so far must outlive a crash from here on.
            if (!FlushBuffer(error))
                return false;
            // The folder is synced as well, since a new file's name is stored in its directory and
            // not in the file. A failure leaves the queue in Writing.
            if (!m_Output.Flush(error) || !platformfs::FileSync(m_sFolder.c_str(), error)) {
                AddPath(error);
                return false;
            }
        }
        if (m_eState == Finished) {
            SetKeyError(error, archiveitemqueue::kKeyErrorType, "QVERR_ITEM_ADDING_ALREADY_FINISHED");
            return false;
        }
        // A replaying queue stays in Reading, because its end is the end of the file and not the
        // producer's word. An aborted one stays aborted, and the call still succeeds.
        if (m_eState == Writing || m_eState == MemoryOnly)
            m_eState = Finished;
    }
    m_Changed.notify_all();
    return true;
}

void CArchiveItemQueue::Abort()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_eState = Aborted;
        // Dropping the count also keeps the destructor from writing these bytes; items already in
        // the file remain there.
        m_nBuffered = 0;
        CApiError ignored;
        m_Output.Close(ignored);
        m_Input.file.Close(ignored);
    }
    m_Changed.notify_all();
}
