// The stored-file writer: a new stored file (or a new generation replacing an
// existing one) is written to a temporary file in its location's "tmp"
// directory and then committed into place, discarded, or kept for a resume.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class CApiErrorHolder;

namespace extendfs {

class CExtendFSManager;
class CStorageLocation;
class ExtendBinaryFile;

class CStoredFileWriter {
public:
    // Close modes.
    static constexpr int CLOSE_COMMIT = 1;
    static constexpr int CLOSE_DISCARD = 2;
    static constexpr int CLOSE_KEEP = 3;

    CStoredFileWriter() = default;
    // An open writer discards its temporary file; nothing escapes.
    ~CStoredFileWriter();
    CStoredFileWriter(const CStoredFileWriter&) = delete;
    CStoredFileWriter& operator=(const CStoredFileWriter&) = delete;

    // Creates a new temporary file on the location for the logical path.
    // pParent: the parent directory's location when a link file may be
    // needed (sLinkPath its relative path), else null.  pReplaced: the
    // location of an existing copy that the commit replaces, or null.
    bool Init(CExtendFSManager* pManager, CStorageLocation* pLocation, const std::string& sPath,
              CStorageLocation* pParent, const std::string& sLinkPath, CApiError& error,
              std::string& sTempPathOut, CStorageLocation* pReplaced);
    // Reopens a temporary file written before, at nOffset (at most its
    // size), and cuts it there: bytes written after nOffset was recorded are
    // written again by the resumed transfer.  A missing temporary file is
    // made anew and counted.
    bool InitResume(CExtendFSManager* pManager, CStorageLocation* pLocation, const std::string& sPath,
                    CStorageLocation* pParent, const std::string& sLinkPath, CApiError& error,
                    const std::string& sTempPath, int64_t nOffset, CStorageLocation* pReplaced);

    // "QVERR_FILE_ALREADY_CLOSED" once closed.
    bool Write(const void* pData, int32_t nLength, CApiError& error);
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error);
    bool Seek(int64_t nOffset, int nWhence, CApiError& error);
    // 0 when closed.
    int64_t GetPosition() const;
    // CLOSE_COMMIT moves the file into place (see Commit), CLOSE_DISCARD
    // deletes it and credits its size and entry, any other mode keeps it
    // (charged) for a resume.  The writer is closed afterwards whatever the
    // result.  Every error goes to the holder (null: the event log).  A
    // commit whose move fails leaves the temporary file, charged; one whose
    // link step fails removes it; a replaced copy that cannot be trashed is
    // reported and the commit still succeeds.
    bool Close(int nMode, CApiErrorHolder* pHolder);
    // With bSync the commit forces the file to disk before it moves into
    // place and its directory (and the directory of a link written for it)
    // after: the commit succeeds only once the file lasts a crash.  A file
    // that cannot be forced fails the commit before the move (the temporary
    // file stays, as after a failed move); a directory that cannot be forced
    // fails it with the file in place (and a replaced copy on another
    // location kept: a crash may bring its link back).  Off by default.
    void SetSyncOnCommit(bool bSync) { m_bSyncOnCommit = bSync; }
    // The commit overwrites a replaced copy on the file's own location for
    // good instead of keeping it in the trash: for a file that its format
    // rewrites in place (a directory description).  Off by default.
    void SetOverwriteInPlace(bool bOverwrite) { m_bOverwriteInPlace = bOverwrite; }

    bool IsOpen() const { return m_pFile != nullptr; }
    const std::string& GetTempPath() const { return m_sTempPath; }
    CStorageLocation* GetLocation() const { return m_pLocation; }

private:
    void Store(CStorageLocation* pLocation, const std::string& sPath, CStorageLocation* pParent,
               const std::string& sLinkPath, CStorageLocation* pReplaced);
    // A file object on the temporary file that owns fd, or null (fd closed).
    ExtendBinaryFile* AttachFile(CExtendFSManager* pManager, int fd, int nFlags, CApiError& error);
    // The commit, in an order that keeps a whole copy reachable at every
    // step: the new file moves into place, then the parent's link is
    // written (or a stale one removed), and only then is a replaced copy on
    // another location trashed.  A replaced copy on the file's own location
    // is overwritten by the move and, in trash mode, keeps a name in the
    // trash made just before it (accounted as trashed once the move is
    // done).  A failure before the link is right removes the new file again
    // (credited) and leaves the old copy and its link.
    bool Commit(CApiErrorHolder* pHolder);
    bool Discard(CApiErrorHolder* pHolder);
    // Renames the temporary file over the target; when that fails, copies it
    // beside the target and renames the copy, so the target changes in one
    // step.  The temporary file stays when the move fails.
    bool MoveIntoPlace(const std::string& sTarget, CApiError& error, CApiErrorHolder* pHolder);
    // Deletes a left-over copy of the move; one that cannot go is reported
    // and charged to the location, since it takes room there.
    void RemoveOrCharge(const std::string& sPath, CApiErrorHolder* pHolder);
    // Makes the parent's link name this location (bOverwrote: the move
    // replaced a copy on this location, reached through the existing link),
    // or removes a stale link when the file lies beside its parent.
    bool PublishLink(bool bOverwrote, CApiError& error);
    // Deletes the moved file after a failed link step and credits it.
    void RemoveCommitted(const std::string& sTarget, CApiErrorHolder* pHolder);
    // Trashes the replaced copy on another location; failures only reported.
    void RemoveReplacedCopy(CApiErrorHolder* pHolder);
    // The relative path of the temporary file below the location root.
    std::string TempRelPath() const;

    ExtendBinaryFile* m_pFile = nullptr;
    CStorageLocation* m_pLocation = nullptr;
    std::string m_sPath;
    std::string m_sTempPath;
    CStorageLocation* m_pParentLocation = nullptr;
    std::string m_sLinkPath;
    CStorageLocation* m_pReplacedLocation = nullptr;
    bool m_bSyncOnCommit = false;
    bool m_bOverwriteInPlace = false;
};

}  // namespace extendfs

using extendfs::CStoredFileWriter;
