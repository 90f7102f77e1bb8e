// The queue of archive items of an archiving job, and the spool file that
// keeps the queue of a stored archive request across a restart.
//
// Producers add items (AddItem), the job's body takes them grouped by
// stored directory (GetNextItem).  A queue with an archive request id
// writes every item to the request's spool file "zek_pitc/pitc_<id>.dat"
// (system/lockers/pitcfiles.h) as it is added; when that file exists
// already, the queue replays it instead and accepts nothing new.  Request id
// -1 keeps the queue in memory only.
//
// Spool file (little-endian, no padding, no count, no trailer): "ZEKR", the
// version 1 as a signed 32-bit value, then the items until the end of the
// file, each: directory number, directory id, entry number (-1: the whole
// directory), generation count n, n generations (-1: all), every one a
// signed 32-bit value (wider values keep their low 32 bits and read back
// sign-extended).  The file is made with its whole 8-byte head at once
// (mode 0600, in a folder of mode 0700), and items reach it only whole, so
// a writer killed at any point leaves a file whose items all replay: an
// item that does not fit the buffer is written on its own, and a failed
// write cuts the file back to its last whole item, so an item is in the
// file whole or not at all (and one refused is never written later).
//
// Locks: every member runs under the queue's mutex, a leaf (file writes
// and reads happen under it; nothing else is called, except GetNextItem's
// giveUp callback, which runs with the mutex let go).  GetNextItem waits
// on the queue's condition with that mutex; every add, finish and abort
// wakes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/streams/filestream.h"
#include "util/idmap.h"

class CApiError;

namespace archiveitemqueue {
// Type word of the queue's errors.
constexpr int32_t kKeyErrorType = 0x301;
// The only spool file version written and read.
constexpr int32_t kSpoolVersion = 1;
// Size of the write buffer and of the read buffer.
constexpr uint32_t kBufferSize = 65536;
// Items read from a spool file at one time.
constexpr size_t kBatchItems = 10000;
// Seconds a waiting consumer sleeps before it looks at the queue again.
constexpr int kWaitSeconds = 120;
}  // namespace archiveitemqueue

// What an item's completion byte says.
constexpr uint8_t kArchiveItemPending = 0;
constexpr uint8_t kArchiveItemFailed = 1;
constexpr uint8_t kArchiveItemDone = 2;

// One item: a stored directory, one of its entries (-1: the directory as a
// whole) and the generations to archive (-1: all).  pCompletion, when set,
// is the outcome byte a caller waits on, which the job sets when it has
// processed the item; it is not spooled.  The waiter and the queued item
// share it, so a waiter that gives up early leaves a byte the job can still
// write.
using ArchiveCompletion = std::shared_ptr<std::atomic<uint8_t>>;
struct ArchiveItem {
    int64_t nDirectoryNumber = 0;
    int64_t nDirectoryId = 0;
    int64_t nEntryNumber = -1;
    std::vector<int64_t> generations;
    ArchiveCompletion pCompletion;
};

// What the consumer takes: a directory, the completion byte of its first
// item, and per entry number the generations asked for it (arrival order,
// duplicates kept).
struct DirectoryRequest {
    int64_t nDirectoryNumber = 0;
    int64_t nDirectoryId = 0;
    ArchiveCompletion pCompletion;
    IdValueMap entries;
};

// A spool file opened for reading with its read-ahead buffer.  nUnread is
// the count of the file's bytes not yet taken by ReadSpoolInt32.
struct SpoolInput {
    CQvBinaryFileStream file;
    std::vector<uint8_t> buffer;
    size_t nPos = 0;
    size_t nEnd = 0;
    int64_t nUnread = 0;
};

// Takes the next signed little-endian 32-bit value.  At the end of the file
// with bEndAllowed: true with bEnd set.  Fewer than 4 bytes left otherwise:
// "QVERR_SHORT_DATA_READ"; a failed read gives the read's error.
bool ReadSpoolInt32(SpoolInput& input, int32_t& nValue, bool& bEnd, bool bEndAllowed, CApiError& error);

// The request's spool file is deleted with the request: DeleteArchiveSpoolFile
// (archiverequests.h).

class CArchiveItemQueue {
public:
    enum State : int32_t { NotOpened = 0, Reading = 1, Writing = 2, Finished = 3, Aborted = 4, MemoryOnly = 5 };

    // nArchiveId -1: the queue lives in memory only.
    explicit CArchiveItemQueue(int64_t nArchiveId);
    // Writes pending bytes (unless aborted; errors ignored) and closes the
    // file, which stays.
    ~CArchiveItemQueue();
    CArchiveItemQueue(const CArchiveItemQueue&) = delete;
    CArchiveItemQueue& operator=(const CArchiveItemQueue&) = delete;

    // Opens the queue if it is not open yet (see Open).
    bool EnsureOpen(CApiError& error);
    // Queues the item, spooling it while the queue writes a file.  Refused:
    // an item with a completion byte while writing a file
    // ("QVERR_FILE_ITEM_WITH_COMPLETE"); any item while replaying, finished
    // or aborted ("QVERR_FAILED_TO_ADD_ARCH_ITEM"); a failed write (the
    // file error with the spool path).
    bool AddItem(const ArchiveItem& item, CApiError& error);
    // Takes the next group: the first queued item and, when it has no
    // completion byte, the items queued right behind it for the same
    // directory without one.  Replaying, it reads the file in batches of
    // kBatchItems items; writing or in memory, it waits for items until
    // adding is finished.  True with bTaken when a group was taken, true
    // with bTaken clear when no more items will come.  Failures: after an
    // abort "QVERR_FAILED_TO_GET_NEXT_ELEMENT"; a bad spool file (see Open)
    // or one that ends inside an item, or holds a generation count below 0
    // or beyond its remaining bytes: "QVERR_SHORT_DATA_READ" with the path.
    // While it waits for items, a giveUp callback is asked about once a
    // second, without the queue's mutex held; when it answers true the call
    // returns true with bTaken clear (the caller decides why).
    bool GetNextItem(bool& bTaken, DirectoryRequest& request, CApiError& error,
                     const std::function<bool()>& giveUp = {});
    // No more items will be added: pending bytes are written and the file
    // and its folder forced to disk.  Opens a queue not yet open (an
    // existing spool file then still replays).  A second call:
    // "QVERR_ITEM_ADDING_ALREADY_FINISHED".
    bool FinishAdding(CApiError& error);
    // Stops the queue: a waiting consumer wakes, the file is closed, pending
    // bytes are dropped.
    void Abort();

    State GetState();
    int64_t GetArchiveId() const { return m_nArchiveId; }

private:
    // The first use: memory only for id -1; else the spool folder is made,
    // an existing spool file is opened for replay (its first four bytes
    // read past whatever they hold, its version 1 or
    // "QVERR_VERSION_MISMATCH"), a missing one is made.  Errors carry the
    // path.  Called with m_Mutex held.
    bool Open(CApiError& error);
    // Writes the item whole or not at all: the buffer is written out first
    // when the item would not fit behind its bytes; an item larger than the
    // buffer goes to the file in one write of its own.
    bool WriteItem(const ArchiveItem& item, CApiError& error);
    // Writes the pending buffer bytes to the file; on failure they stay
    // pending.
    bool FlushBuffer(CApiError& error);
    // Appends the bytes to the file; on failure the file is cut back to
    // m_nWholeBytes (the path added to the error).
    bool WriteWhole(const uint8_t* pBytes, uint64_t nLength, CApiError& error);
    // Appends one little-endian 32-bit value to the buffer, which has room.
    void PutInt32(int64_t nValue);
    // Reads up to kBatchItems items into the list.
    bool ReadBatch(CApiError& error);
    // Adds the spool path to a file error.
    void AddPath(CApiError& error) const;

    const int64_t m_nArchiveId;
    State m_eState = NotOpened;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<ArchiveItem> m_Items;
    std::string m_sFolder;
    std::string m_sPath;
    CQvBinaryFileStream m_Output;
    SpoolInput m_Input;
    std::vector<uint8_t> m_Buffer;
    uint32_t m_nBuffered = 0;
    // The file's bytes that end with a whole item (the head at first).
    int64_t m_nWholeBytes = 0;
};
