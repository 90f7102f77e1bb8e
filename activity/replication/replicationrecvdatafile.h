// ReplicationRecvDataFile: the writer of one replicated file on the
// receiving side of a set's replication.  It takes the GrpFileData blocks
// of one file in order, writes them into a new stored file (or, for a
// resumed transfer, into the temporary file a broken one left, cut to the
// bytes its resume row recorded), keeps the file's replication_resume row
// (CReplicationResumeRow) and commits the file into place.
//
// Per file: OpenFile (create, or resume with bit 2 of the data flags) ->
// WriteBlock 0..n-1 -> CommitFile, or CloseFile (cancel; or, keeping the
// partial file when more than 10 MiB were written, the end of the session).
// A new OpenFile while a file is open discards that file and forgets its
// row first.
//
// Block 0 opens with the prefix of the file's kind (8, 32 or 40 bytes for
// kinds 2, 5; 3, 6, 7; 8, 9; none for the others), which is kept in the
// item and the resume row but not written; the stored file's header follows
// and is decoded (not for the time-push file, file id -1).  Later blocks
// are data only.
//
// Failures (type 0x301 unless said; the logical path added to the text):
// no open file "QVERR_BUFFER_WITHOUT_OPEN_FILE"; a block out of order
// "QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH" {0} received {1} expected
// (the expected number does not move, so every later block fails too);
// block 0 shorter than its prefix or its header "QVERR_NOT_ENOUGH_DATA";
// the header decoder's, the writer's and the resume row's errors as they
// come; a commit whose close reports nothing "QVERR_FILE_CLOSE_FAILED".
//
// Not thread-safe: one worker at a time works an item (the receive
// activity's scheduling guarantees it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "activity/replication/replicationresumerow.h"
#include "extendfs/dataheader.h"

class CApiError;
namespace extendfs {
class CStoredFileWriter;
}

// A partial file is kept for a resume only above this many bytes.
constexpr int64_t kReplicationKeepPartialMin = kResumeMinWritten;

class ReplicationRecvDataFile {
public:
    // nDefaultStorageId: the client's storage group, the location choice of
    // new files.  clock and removeTemp as CReplicationResumeRow's.
    explicit ReplicationRecvDataFile(int64_t nDefaultStorageId, CReplicationResumeRow::Clock clock = nullptr,
                                     ResumeTempRemover removeTemp = nullptr);
    // Shutdown.
    ~ReplicationRecvDataFile();
    ReplicationRecvDataFile(const ReplicationRecvDataFile&) = delete;
    ReplicationRecvDataFile& operator=(const ReplicationRecvDataFile&) = delete;

    // ids: account, client, set, application, directory, file, generation.
    // nFlags: the block's DataFlags (kGrpFileDataResumed: resume); bSingleMessage: the
    // whole file comes in one message (it is then placed on the location of
    // its directory).  False with the error.
    bool OpenFile(const ReplicationResumeIds& ids, CApiError& error, int64_t nFlags, int32_t nFileType,
                  bool bSingleMessage);
    // One block; pSignature is 16 bytes (the running digest the sender
    // keeps).  False with the error; the block is then not counted.
    bool WriteBlock(const unsigned char* pData, int32_t nLength, int64_t nSequence, const unsigned char* pSignature,
                    CApiError& error);
    // Commits the open file (true without one); its row is forgotten first.
    bool CommitFile(CApiError& error);
    // Gives the open file up (true without one): kept with its row saved
    // when bKeepPartial and more than 10 MiB were written, else discarded
    // and its row forgotten.
    bool CloseFile(CApiError& error, bool bKeepPartial);
    // The end of the activity: CloseFile keeping the partial file; errors
    // dropped.
    void Shutdown();

    bool IsOpen() const { return m_pWriter != nullptr; }
    int64_t NextSequence() const { return m_Resume.m_Row.nSeqId; }
    int64_t BytesWritten() const { return m_Resume.m_Row.nWritten; }
    const extendfs::CDataHeader& Header() const { return m_Header; }
    const ReplicationBlockPrefix& Prefix() const { return m_Resume.m_Prefix; }
    const std::string& LogicalPath() const { return m_sLogicalPath; }
    int32_t FileType() const { return m_Resume.m_Row.nFileType; }

private:
    bool Fail(CApiError& error) const;
    // Closes the writer in the mode; errors as CommitFile reports them.
    bool CloseWriter(int nMode, CApiError& error);

    const int64_t m_nDefaultStorageId;
    std::unique_ptr<extendfs::CStoredFileWriter> m_pWriter;
    CReplicationResumeRow m_Resume;  // ids, kind, next block, bytes, signature, location, temporary name, prefix
    extendfs::CDataHeader m_Header;  // decoded from block 0
    std::string m_sLogicalPath;
};
