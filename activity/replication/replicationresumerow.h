// The resume state of the replicated file one receiving work item writes,
// and the four operations its writer runs on the file's row of
// replication_resume (activity/replication/replicationresume.h):
//
//   kResumeSaveWhenDue  after every block: saves when more than 10 MiB are
//                       written and the last save or load is at least 60 s
//                       old (or there was none);
//   kResumeSaveNow      a transfer given up with its partial file kept:
//                       saves when more than 10 MiB are written;
//   kResumeLoad         a block with the resume flag: fills the state from
//                       the row; the temporary file must hold at least the
//                       recorded bytes (the writer then reopens it cut to
//                       them, so that what followed the save is sent again,
//                       never kept twice);
//   kResumeForget       the file committed, discarded or replaced: deletes
//                       the row when this state saved or loaded one.
//
// The first save of a file inserts its row (clearing an older row of the
// same ids with its temporary file), later ones update the next block, the
// bytes written and the signature only.  Database failures come back as
// false with the database's error (type 0x304); the last save time is then
// unchanged.  Keys set by this code have type 0x301.
//
// Not thread-safe: the state belongs to the one worker processing its item.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "extendfs/dataheader.h"
#include "activity/replication/replicationresume.h"

class CApiError;

constexpr int kResumeSaveWhenDue = 1;
constexpr int kResumeSaveNow = 2;
constexpr int kResumeLoad = 3;
constexpr int kResumeForget = 4;

// A row is kept only for files of more than this many bytes written.
constexpr int64_t kResumeMinWritten = 10485760;
// Seconds between two saves while blocks come in.
constexpr time_t kResumeSaveInterval = 60;

// The default remover of temporary files: the extended file system's
// DeleteFileAndAccount, its failures ignored; nothing without a file system.
void RemoveResumeTempFile(int64_t nStorageId, const std::string& sTempName);

// The values of the prefix that opens block 0 of a file of kinds 2 to 9.
struct ReplicationBlockPrefix {
    int64_t nBaseGeneration = 0;    // kinds 2, 5, 8, 9
    int64_t nBaseTime = 0;          // kinds 2, 5, 8, 9
    unsigned char first[16] = {};   // kinds 3, 6, 7, 8, 9
    unsigned char second[16] = {};  // kinds 3, 6, 7, 8, 9
};

// The prefix of block 0 of a file of the kind, from the block's first
// GrpBlockPrefixSize(nFileType) bytes (integers 32-bit little-endian,
// sign-extended): kinds 2 and 5 base generation, base time; 3, 6 and 7 the
// two 16-byte values; 8 and 9 the two values, then base generation and base
// time.  False when the block is shorter than the prefix.
bool ReadBlockPrefix(int64_t nFileType, const unsigned char* pData, int32_t nLength, ReplicationBlockPrefix& prefix);
// The resume row's extra_data of the kind: 8 bytes (base generation, base
// time) for kinds 2 and 5, 32 (the two values) for 3, 6 and 7, 40 (the 8,
// then the 32) for 8 and 9, none for the others.
std::vector<unsigned char> PackResumeExtra(int64_t nFileType, const ReplicationBlockPrefix& prefix);
// The reverse, by the row's kind; bytes missing read as zero.
void UnpackResumeExtra(int64_t nFileType, const std::vector<unsigned char>& extra, ReplicationBlockPrefix& prefix);

class CReplicationResumeRow {
public:
    using Clock = std::function<time_t()>;

    // The clock (the system's by default) and the remover of older rows'
    // temporary files (by default the extended file system's
    // DeleteFileAndAccount; its failures ignored).
    explicit CReplicationResumeRow(Clock clock = nullptr, ResumeTempRemover removeTemp = nullptr);

    // A new file: the ids, kind, storage id and temporary name as given,
    // nothing written, no row, zero signature and prefix.
    void Reset(const ReplicationResumeIds& ids, int32_t nFileType, int64_t nStorageId, const std::string& sTempName);

    // One of the four operations above; other kinds return true and do
    // nothing.  Load failures: no row "QVERR_RESUME_FILE_NOEXIST", a header
    // that cannot be read the reader's error, a temporary file shorter than
    // the recorded bytes "QVERR_RESUME_FILE_TOO_SHORT" (for the time-push
    // file, file id -1, the file is not read); the state is then as loaded
    // but the load time not set.
    bool UpdateResumeRow(int nKind, CApiError& error);

    // The file's state, read and moved on by the writer.
    ReplicationResumeRow m_Row;       // ids, kind, next block, bytes written, signature, location, name
    ReplicationBlockPrefix m_Prefix;
    extendfs::CDataHeader m_Header;   // read from the temporary file by a load
    time_t m_nLastSave = 0;           // last save or load; 0: no row for the current file

private:
    bool Save(bool bWhenDue, CApiError& error);
    bool Load(CApiError& error);

    Clock m_Clock;
    ResumeTempRemover m_RemoveTemp;
};
