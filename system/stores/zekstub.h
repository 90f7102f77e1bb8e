// CZekStub: the handle of one archive stub file, "_zek_timepush" in a stored
// directory.  The file keeps one record per archived generation, keyed by
// (file id, generation id), so that file lists, synchronisation, recovery
// and replication still see generations whose data left the storage.  The
// byte format is in zekstubformat.h.
//
//   CZekStub stub(&g_sPathManager);
//   CApiError err;
//   if (stub.Open(acc, box, set, app, dir, err, 0, time(nullptr), extendfs::g_DefaultScanModeInfo)) {
//       stub.Append(fileId, generation, record, err);
//       stub.Remove(otherFileId, 0, err);
//       stub.Compact(err);   // rewrites without deleted or damaged records; closes
//   }
//
// Invariants while open:
// - the index maps the key of every live record with a sound header to its
//   offset (a body that fails its CRC is indexed all the same: reading it
//   reports "QVERR_STREAM_CHECKSUM_INVALID", compaction copies it as it is);
//   a later record of the same key replaces an earlier one;
// - records are appended at the physical end of the file (the end offset),
//   never over existing bytes, so a damaged stretch costs only itself: the
//   after a header that is not sound the scan resynchronises on the next
//   record header whose body CRC matches;
//   existing bytes change only in the header (the push time, at an open
//   for writing) and in a record's flags byte (deleted);
// - a stub in which the scan met damage (or an append failed part-way)
//   counts as damaged until Compact rewrites it.
// Every operation holds the stub's mutex for its whole run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extendfs/scanmode.h"
#include "system/stores/zekstubformat.h"
#include "util/charbuffer.h"

class CApiError;
class CBasicPathManager;

namespace extendfs {
class ExtendBinaryFile;
}

class CZekStub : public std::enable_shared_from_this<CZekStub> {
public:
    using Key = std::pair<int64_t, int64_t>;  // (file id, generation id)

    // The name of the stub file in its stored directory.
    static constexpr const char* kFileName = "_zek_timepush";

    // Closed, empty; pPathManager (not owned) names the storage view.
    explicit CZekStub(CBasicPathManager* pPathManager);
    ~CZekStub();
    CZekStub(const CZekStub&) = delete;
    CZekStub& operator=(const CZekStub&) = delete;

    // Closes the file (errors ignored); counters, push time and index cleared.
    void Reset();

    // Opens the directory's stub file.  With nPushTime other than 0 a missing
    // file is created (a failed creation goes to the event log), the file is opened for reading and writing and its
    // header is rewritten with that push time (the version stays; a file
    // shorter than the header gets version 2); with 0 it is opened for
    // reading and must exist.  Then the records are scanned.  Damage met by
    // the scan does not fail the open: the open succeeds with the sound
    // records indexed and "QVERR_INVALID_DATA_HEADER" left in error.  Fails
    // on a missing file (read mode), a failed open or a header that is not
    // a stub header ("RODOZIRIZ_INVALID_FILE_ERR").  nLocationHint: the id
    // of the storage location to start from, 0 for none.
    bool Open(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId,
              CApiError& error, int64_t nLocationHint, int64_t nPushTime, const extendfs::ScanModeInfo& scanMode);
    // The same for an existing file only (never created); resets first only
    // with bReset; succeeds at once when a file is already open.
    bool OpenExisting(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                      int64_t nDirectoryId, CApiError& error, int64_t nLocationHint, int64_t nPushTime,
                      const extendfs::ScanModeInfo& scanMode, bool bReset);
    // The push time in the header of the directory's stub file; 0 when the
    // file is missing, shorter than the header or not a stub.  The object is
    // not changed.
    uint32_t ReadPushTime(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                          int64_t nDirectoryId, int64_t nLocationHint, const extendfs::ScanModeInfo& scanMode);
    // The number of live, intact records of the directory's stub file, as a
    // scan of its records finds them: the header's 32-bit value is the push
    // time and is rewritten by every push, so it is never read as a count.
    // 0 when there is no stub file; -1 when one is there (or may be) but
    // cannot be read, so that nobody takes the directory for empty.  The
    // object is not changed.
    int64_t GetRecordCount(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                           int64_t nDirectoryId, int64_t nLocationHint, const extendfs::ScanModeInfo& scanMode);
    // The logical path of the directory's stub file.
    void GetStubPath(std::string& sOut, int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                     int64_t nDirectoryId) const;

    // Replaces vKeys with the index's keys, ordered by file id, then generation.
    void ListKeys(std::vector<Key>& vKeys);
    // Reads the record of the key and its flags byte.  Fails with
    // "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR" for an unknown key,
    // "QVERR_FILE_ALREADY_CLOSED" while closed, "QVERR_SHORT_DATA_READ",
    // "QVERR_INVALID_DATA_HEADER", "QVERR_STREAM_CHECKSUM_INVALID" or the
    // body decoder's errors.
    bool Read(int64_t nFileId, int64_t nGenerationId, ZekStubRecord& record, uint8_t& nFlags, CApiError& error);
    // Appends the record (with the block) at the end of the file; an earlier
    // record of the key is then marked deleted (a failure of that mark is
    // not reported: the later record wins at every scan).  Ids must lie in 1 to
    // 2^31-1 and the name must hold no zero byte ("QVERR_INVALID_ARG").
    bool Append(int64_t nFileId, int64_t nGenerationId, const ZekStubRecord& record, CApiError& error);
    // Marks deleted the records of the file id (of every generation when
    // nGenerationId is 0, else of that one) and drops them from the index.
    bool Remove(int64_t nFileId, int64_t nGenerationId, CApiError& error);
    // Rewrites the file with the header and the live records, byte for byte,
    // through a temporary file that replaces it on commit; deletes the file
    // when no record is live; leaves it alone when nothing was deleted and
    // it is not damaged.  Closed afterwards on success.  A failure (the
    // commit's included) discards the temporary file and leaves the stub
    // open on the old file, unchanged.  Success while closed.
    bool Compact(CApiError& error);

    bool IsOpen();
    bool IsDamaged();
    uint8_t GetVersion();
    int64_t GetPushTime();
    int64_t GetEndOffset();
    int64_t GetDeletedCount();

private:
    void ResetLocked();
    bool OpenLocked(const std::string& sPath, bool bWrite, CApiError& error, int64_t nLocationHint,
                    int64_t nPushTime, const extendfs::ScanModeInfo& scanMode);
    void ScanRecords(CApiError& error);
    bool RemoveLocked(int64_t nFileId, int64_t nGenerationId, CApiError& error);
    // Sets the deleted flag in the flags byte of the record at nOffset.
    bool MarkDeletedAt(int64_t nOffset, CApiError& error);
    // Reads the record header and body at nOffset into the work buffer,
    // checking the header and, with bCheckCrc, the body's CRC.
    bool ReadRecordAt(int64_t nOffset, zekstub::RecordHeader& header, CApiError& error, bool bCheckCrc = true);
    // Error of this unit: the key, its checkpoint and the path.
    void Fail(CApiError& error, int nLine) const;

    // Held for each whole operation (its file work included); taken with
    // the stub cache's mutex released.
    std::mutex m_mutex;
    CBasicPathManager* m_pPathManager;
    std::shared_ptr<extendfs::ExtendBinaryFile> m_pFile;
    std::string m_sPath;
    CCharBuffer m_Buffer;
    uint8_t m_nVersion = 0;
    int64_t m_nPushTime = 0;
    int64_t m_nEndOffset = 0;
    int64_t m_nDeletedCount = 0;
    bool m_bDamaged = false;
    std::map<Key, int64_t> m_Index;
};
