// The file API over the system's file and directory calls.
#include "platform/platformfs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <random>

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfsfaults.h"
#include "platform/platformkeys.h"
#include "ombrixapi/keytext.h"

// Wraps the system's file and directory calls so that a failure comes back as false, mostly with a
// CApiError holding the system error and the paths. Operations that change contents or directory
// entries first call Hook, then the system call, some of them through a Sys function that can fail
// on request. The errno must be recorded before any clean-up call can change it. Larger operations
// rest on smaller ones: FileMove falls back on FileCopy, and CanRename and GetTemporaryFileName on
// FileTemporary. Shared state is the two function pointers, null when nothing is installed, and
// the temporary-name prefix in g_FileApiConfig.
FSChangeInterceptFunction g_FSChangeIntercept = nullptr;
FSFaultFunction g_FSFaultInject = nullptr;

namespace platformfs {

namespace {

// Calls stand before the system call, not between it and the reading of errno, because the
// installed function could overwrite errno. It cannot stop the change: nothing it returns is
// looked at.
void Hook()
{
    if (g_FSChangeIntercept != nullptr)
        g_FSChangeIntercept();
}

// 0, or the errno an installed fault injector fails this operation with.
int InjectedFault(FSFaultKind eKind)
{
    // The pointer is copied so that the test and the call use the same value.
    FSFaultFunction pfn = g_FSFaultInject;
    return pfn != nullptr ? pfn(eKind) : 0;
}

// The system calls that a fault can be injected into: an injected fault
// returns the call's failure with errno set and does nothing else.
int SysOpen(const char* pszPath, int nFlags, mode_t nMode = 0)
{
    if (int nFault = InjectedFault(FSFaultKind::Open)) {
        errno = nFault;
        return -1;
    }
    // nMode counts only together with O_CREAT, and the umask still takes bits away from it.
    return open(pszPath, nFlags, nMode);
}

// The fault is asked for once for the whole block, not for each partial write inside
// PlatformWriteAll. An injected failure therefore writes nothing, while a real one may leave the
// first part of the block in the file.
bool SysWriteAll(int fd, const void* pData, size_t nLength)
{
    if (int nFault = InjectedFault(FSFaultKind::Write)) {
        errno = nFault;
        return false;
    }
    if (WriteFailsForPath(fd)) {
        errno = EIO;
        return false;
    }
    return PlatformWriteAll(fd, pData, nLength);
}

int SysRename(const char* pszSource, const char* pszDestination)
{
    if (int nFault = InjectedFault(FSFaultKind::Rename)) {
        errno = nFault;
        return -1;
    }
    return rename(pszSource, pszDestination);
}

int SysUnlink(const char* pszPath)
{
    if (int nFault = InjectedFault(FSFaultKind::Unlink)) {
        errno = nFault;
        return -1;
    }
    return unlink(pszPath);
}

// System error of nErrno: number, type word 0x307 and the strerror text.
void SystemError(CApiError& err, int nErrno)
{
    // SetSystemError takes no number, so it is handed over through errno. Callers that cleaned up
    // in between can pass the number they saved.
    errno = nErrno;
    err.SetSystemError();
}

void SystemError(CApiError& err, int nErrno, const char* pszPath)
{
    SystemError(err, nErrno);
    err.AddErrorText(pszPath);
}

// The system error and its text once more in parentheses.
void SystemErrorTwice(CApiError& err, int nErrno)
{
    SystemError(err, nErrno);
    err.AddErrorText(strerror(nErrno));
}

// close() releases the descriptor even when it reports EINTR, so it is never
// repeated: a second close could hit a descriptor another thread just opened.
int CloseFd(int fd)
{
    int r = close(fd);
    if (r != 0 && errno == EINTR)
        return 0;
    return r;
}

void FillStat(const struct stat& sb, _tag_stat_struct& st)
{
    st.size = static_cast<int64_t>(sb.st_size);
    // 1 is a directory and 0 anything else, so a symbolic link seen through lstat also gives 0.
    st.kind = S_ISDIR(sb.st_mode) ? 1 : 0;
    st.ctime = static_cast<int64_t>(sb.st_ctime);
    st.mtime = static_cast<int64_t>(sb.st_mtime);
}

// Devices, pipes and sockets are refused: FileStat of "/dev/null" fails with EIO. The link case
// serves FileStatNoFollow, since stat reports the target instead.
bool AcceptedKind(const struct stat& sb)
{
    return S_ISDIR(sb.st_mode) || S_ISREG(sb.st_mode) || S_ISLNK(sb.st_mode);
}

// Gives 0 to 254, which fits one byte of the prefix. The generator is seeded anew from the
// millisecond clock, so two calls within one millisecond agree; unique file names come from
// mkostemp, not from here.
unsigned RandomBelow255()
{
    // Guards the generator; a leaf.
    static std::mutex s_mux;
    static std::minstd_rand s_gen;
    std::lock_guard<std::mutex> lock(s_mux);
    s_gen.seed(static_cast<std::minstd_rand::result_type>(PlatformClockCount()));
    return static_cast<unsigned>(std::uniform_int_distribution<int>(0, 254)(s_gen));
}

}  // namespace

// ---- configuration ---------------------------------------------------------

FileApiConfig g_FileApiConfig;

FileApiConfig::FileApiConfig()
{
    // 171 gives "qvb00ab". g_FileApiConfig is built before main, which works because
    // RandomBelow255 keeps its state in function-local statics.
    snprintf(m_szTempPrefix, sizeof(m_szTempPrefix), "qvb%04x", RandomBelow255());
}

void FileApiConfig::setTempPrefix(long nNumber)
{
    // The % operator keeps the sign, so one step is not enough: -1 gives -1, then 254, and 254
    // stays. 300 gives 45. The result is within 0 to 254.
    long nNode = ((nNumber % 255) + 255) % 255;
    // The number fills the high byte and the random value the low one: 18 and 52 make 4660, so
    // "qvb1234". The largest value, 0xfefe, still has four digits.
    snprintf(m_szTempPrefix, sizeof(m_szTempPrefix), "qvb%04x",
             static_cast<unsigned>(RandomBelow255() + nNode * 256));
}

// ---- descriptors -----------------------------------------------------------

bool FileOpen(const char* pszPath, int nMode, int& fd, CApiError& err)
{
    const bool bRead = (nMode & FileModeRead) != 0;
    const bool bWrite = (nMode & (FileModeWrite | FileModeAppend)) != 0;
    // FileModeTruncate alone names no direction and is refused here with EINVAL.
    if (!bRead && !bWrite) {
        fd = -1;
        SystemError(err, EINVAL, pszPath);
        return false;
    }
    // Close-on-exec keeps the descriptor out of programs this process starts.
    int nFlags = O_CLOEXEC;
    // Every mode that writes also creates a missing file; reading alone does not.
    if (!bWrite)
        nFlags |= O_RDONLY;
    else
        nFlags |= (bRead ? O_RDWR : O_WRONLY) | O_CREAT;
    if (nMode & FileModeAppend)
        nFlags |= O_APPEND;
    if (nMode & FileModeTruncate)
        nFlags |= O_TRUNC;
    // Read together with FileModeTruncate opens read-only but can still empty the file, so it
    // counts as a change.
    if (bWrite || (nMode & FileModeTruncate))
        Hook();
    // The mode applies only when the open creates the file; an existing one keeps its permissions.
    fd = SysOpen(pszPath, nFlags, 0600);
    if (fd < 0) {
        SystemError(err, errno, pszPath);
        return false;
    }
    return true;
}

bool FileClose(int& fd, CApiError& err)
{
    // fd keeps its number afterwards. The caller must not use it again, as the number may soon
    // belong to another open file.
    if (CloseFd(fd) != 0) {
        SystemError(err, errno);
        return false;
    }
    return true;
}

bool FileRead(int& fd, void* pBuffer, unsigned nSize, unsigned& nRead, CApiError& err)
{
    if (int nFault = InjectedFault(FSFaultKind::Read)) {
        nRead = 0;
        SystemError(err, nFault);
        return false;
    }
    nSize = ShortenedReadSize(fd, nSize);
    ssize_t n;
    do {
        n = read(fd, pBuffer, nSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        nRead = 0;
        SystemError(err, errno);
        return false;
    }
    // A count below nSize is still success, and 0 means the end of the file when bytes were asked
    // for. A caller that needs a full block has to loop.
    nRead = static_cast<unsigned>(n);
    return true;
}

bool FileWrite(int& fd, const void* pData, unsigned nLength, CApiError& err)
{
    Hook();
    // On failure the file position may already have moved past the part that was written.
    if (!SysWriteAll(fd, pData, nLength)) {
        SystemError(err, errno);
        return false;
    }
    return true;
}

bool FileSeek(int& fd, long long nOffset, _tag_seek_type eType, CApiError& err)
{
    int nWhence;
    switch (eType) {
    case SeekFromStart: nWhence = SEEK_SET; break;
    case SeekFromCurrent: nWhence = SEEK_CUR; break;
    case SeekFromEnd: nWhence = SEEK_END; break;
    default: SystemError(err, EINVAL); return false;
    }
    // A position beyond the end is accepted; writing there leaves a gap that reads as zeros.
    if (lseek(fd, static_cast<off_t>(nOffset), nWhence) < 0) {
        SystemError(err, errno);
        return false;
    }
    return true;
}

bool FileTell(int& fd, long long& nPosition, CApiError& err)
{
    // Moving by 0 from the current place reports the position without changing it. A pipe has none
    // and fails with ESPIPE.
    off_t n = lseek(fd, 0, SEEK_CUR);
    if (n < 0) {
        SystemError(err, errno);
        return false;
    }
    nPosition = static_cast<long long>(n);
    return true;
}

bool FileSize(int& fd, long long& nSize, CApiError& err)
{
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        SystemError(err, errno);
        return false;
    }
    nSize = static_cast<long long>(sb.st_size);
    return true;
}

bool FileSize(const char* pszPath, long long& nSize, CApiError& err)
{
    struct stat sb;
    if (stat(pszPath, &sb) != 0) {
        SystemError(err, errno, pszPath);
        return false;
    }
    nSize = static_cast<long long>(sb.st_size);
    return true;
}

bool FileTruncate(int& fd, long long nLength, CApiError& err)
{
    Hook();
    int r;
    do {
        // A greater length extends the file with zeros. The file position does not move either
        // way.
        r = ftruncate(fd, static_cast<off_t>(nLength));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        SystemError(err, errno);
        return false;
    }
    return true;
}

bool FileStat(int& fd, _tag_stat_struct& st, CApiError& err)
{
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        SystemError(err, errno);
        return false;
    }
    if (!AcceptedKind(sb)) {
        // fstat succeeded, so errno says nothing useful here; EIO stands for a refused kind. st is
        // left unchanged.
        SystemError(err, EIO);
        return false;
    }
    FillStat(sb, st);
    return true;
}

namespace {

// stat or lstat of the path into st; only the kinds the file API accepts.
bool StatWith(int (*pfnStat)(const char*, struct stat*), const char* pszPath, _tag_stat_struct& st,
              CApiError& err)
{
    struct stat sb;
    if (pfnStat(pszPath, &sb) != 0) {
        SystemError(err, errno, pszPath);
        return false;
    }
    if (!AcceptedKind(sb)) {
        SystemError(err, EIO, pszPath);
        return false;
    }
    FillStat(sb, st);
    return true;
}

} // namespace

bool FileStat(const char* pszPath, _tag_stat_struct& st, CApiError& err)
{
    return StatWith(&stat, pszPath, st, err);
}

bool FileStatNoFollow(const char* pszPath, _tag_stat_struct& st, CApiError& err)
{
    // A link whose target is gone succeeds here but fails with ENOENT in FileStat.
    return StatWith(&lstat, pszPath, st, err);
}

bool FileSetAttr(int& fd, long nMode, CApiError& err)
{
    // The mask drops the set-user-ID, set-group-ID and sticky bits: octal 4755 becomes 0755.
    // Unlike at creation, the umask plays no part.
    if (fchmod(fd, static_cast<mode_t>(nMode & 0777)) != 0) {
        SystemErrorTwice(err, errno);
        return false;
    }
    return true;
}

bool FileSetTime(const char* pszPath, long nAccessTime, long nModificationTime, CApiError& err)
{
    struct timeval tv[2];
    // utimes fixes the order: element 0 is the access time, element 1 the modification time.
    tv[0].tv_sec = nAccessTime;
    tv[0].tv_usec = 0;
    tv[1].tv_sec = nModificationTime;
    tv[1].tv_usec = 0;
    if (utimes(pszPath, tv) != 0) {
        SystemErrorTwice(err, errno);
        return false;
    }
    return true;
}

// There is no error record here; a caller that wants the cause reads errno straight after the
// call.
bool FileFlushBuffers(int& fd)
{
    if (int nFault = InjectedFault(FSFaultKind::Sync)) {
        errno = nFault;
        return false;
    }
    return fsync(fd) == 0;
}

namespace {

// Opens the path and forces it with pfnForce (fsync, syncfs), asked again
// when interrupted; false with the system error and the path.
bool ForceOpened(const char* pszPath, int (*pfnForce)(int), CApiError& err)
{
    // Reading is enough for fsync and syncfs, and it lets a directory be opened too, which is how
    // a new or renamed entry is forced to disk.
    const int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SystemError(err, errno, pszPath);
        return false;
    }
    int nResult;
    do {
        nResult = pfnForce(fd);
    } while (nResult != 0 && errno == EINTR);
    // Saved first because close may overwrite it.
    const int nErrno = errno;
    close(fd);
    if (nResult != 0) {
        SystemError(err, nErrno, pszPath);
        return false;
    }
    return true;
}

}  // namespace

bool FileSync(const char* pszPath, CApiError& err)
{
    if (int nFault = InjectedFault(FSFaultKind::Sync)) {
        SystemError(err, nFault, pszPath);
        return false;
    }
    return ForceOpened(pszPath, fsync, err);
}

bool FileSystemSync(const std::vector<std::string>& paths, CApiError& err)
{
    std::vector<dev_t> synced;
    for (const std::string& sPath : paths) {
        struct stat st;
        if (stat(sPath.c_str(), &st) != 0) {
            SystemError(err, errno, sPath.c_str());
            return false;
        }
        // syncfs forces a whole file system, so one call per device is enough: three paths on two
        // devices take two calls. An empty list succeeds without any.
        if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end())
            continue;
        // Asked for after the duplicate test, so an injector sees one request per file system, not
        // one per path.
        if (int nFault = InjectedFault(FSFaultKind::Sync)) {
            SystemError(err, nFault, sPath.c_str());
            return false;
        }
        if (!ForceOpened(sPath.c_str(), syncfs, err))
            return false;
        synced.push_back(st.st_dev);
    }
    return true;
}

// ---- paths -----------------------------------------------------------------

bool FileDelete(const char* pszPath, CApiError& err)
{
    Hook();
    // For a symbolic link the link itself goes, not its target.
    if (SysUnlink(pszPath) != 0) {
        SystemError(err, errno, pszPath);
        return false;
    }
    return true;
}

bool DirectoryCreate(const char* pszPath, CApiError& err)
{
    Hook();
    // An existing name counts as success, so two callers may create the same directory at once.
    // Only the last level is made; a missing parent fails with ENOENT, and MakeSureDirExists is
    // there for that case.
    if (mkdir(pszPath, 0700) != 0 && errno != EEXIST) {
        SystemError(err, errno, pszPath);
        return false;
    }
    return true;
}

bool DirectoryRemove(const char* pszPath, CApiError& err)
{
    Hook();
    if (rmdir(pszPath) != 0) {
        SystemError(err, errno, pszPath);
        return false;
    }
    return true;
}

bool FileRename(const char* pszDestination, const char* pszSource, CApiError& err)
{
    Hook();
    // The destination comes first in this API but second in rename(), hence the swap. An existing
    // destination file is replaced in one step. Between two file systems the call fails, which
    // FileMove handles.
    if (SysRename(pszSource, pszDestination) != 0) {
        SystemError(err, errno, pszSource);
        err.AddErrorText(pszDestination);
        return false;
    }
    return true;
}

bool FileHardLink(const char* pszDestination, const char* pszSource, CApiError& err)
{
    Hook();
    // Unlike a rename, link refuses an existing destination with EEXIST.
    if (link(pszSource, pszDestination) != 0) {
        SystemError(err, errno, pszSource);
        err.AddErrorText(pszDestination);
        return false;
    }
    return true;
}

bool FileMove(const char* pszDestination, const char* pszSource, CApiError& err)
{
    Hook();
    // Whatever made the rename fail, the copy is tried next. The rename's error is not recorded;
    // if the copy fails too, err holds the copy's error.
    if (SysRename(pszSource, pszDestination) == 0)
        return true;
    if (!FileCopy(pszDestination, pszSource, err))
        return false;
    Hook();
    // The source goes only after the copy is complete. If this fails, both files exist and the
    // result is false.
    if (SysUnlink(pszSource) != 0) {
        SystemError(err, errno, pszSource);
        err.AddErrorText(pszDestination);
        return false;
    }
    return true;
}

namespace {

constexpr unsigned kCopyChunk = 131072;

// Copies (bAppend false) or appends (bAppend true) the source's contents.
bool CopyContents(const char* pszDestination, const char* pszSource, bool bAppend, CApiError& err)
{
    int fdSrc = SysOpen(pszSource, O_RDONLY | O_CLOEXEC);
    if (fdSrc < 0) {
        SystemError(err, errno, pszSource);
        err.AddErrorText(pszSource);
        err.AddErrorText(pszDestination);
        return false;
    }

    Hook();
    // Appending: whether the destination is created here decides what a
    // failure undoes (delete a new file, cut an existing one back).
    bool bCreated = true;
    off_t nOldLength = 0;
    int fdDst = -1;
    // One injected fault stands for the whole opening of the destination.
    if (int nFault = InjectedFault(FSFaultKind::Open)) {
        errno = nFault;
    } else if (bAppend) {
        // O_EXCL makes one step both create the file and tell whether it was there before; a plain
        // O_CREAT open would not say.
        fdDst = open(pszDestination, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fdDst < 0 && errno == EEXIST) {
            bCreated = false;
            // Without O_CREAT, a file removed since the first open gives an error instead of a new
            // file wrongly taken for an old one.
            fdDst = open(pszDestination, O_WRONLY | O_APPEND | O_CLOEXEC);
            struct stat sb;
            if (fdDst >= 0 && fstat(fdDst, &sb) == 0)
                nOldLength = sb.st_size;
        }
    } else {
        fdDst = open(pszDestination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    // errno is recorded before CloseFd can change it. Nothing was opened for writing, so there is
    // nothing to undo but the source descriptor.
    if (fdDst < 0) {
        SystemError(err, errno, pszDestination);
        CloseFd(fdSrc);
        err.AddErrorText(pszSource);
        err.AddErrorText(pszDestination);
        return false;
    }

    bool bOk = true;
    std::unique_ptr<char[]> buffer;
    struct stat sb;
    if (fstat(fdSrc, &sb) != 0) {
        SystemError(err, errno);
        bOk = false;
    } else {
        // The form that returns null is used so that a lack of memory becomes an error record and
        // the clean-up below still runs.
        buffer.reset(new (std::nothrow) char[kCopyChunk]);
        if (!buffer) {
            const CKeyText s = TranslateKey("QVERR_NOT_ENOUGH_MEMORY", {static_cast<int32_t>(kCopyChunk)});
            err.SetError(platformkeys::kNotEnoughMemory, s.m_sText.c_str(), 0x301);
            bOk = false;
        }
    }

    // The amount is fixed at the start. Bytes added to the source during the copy are left out,
    // which also lets a file be appended to itself without running on for ever.
    long long nRemaining = bOk ? static_cast<long long>(sb.st_size) : 0;
    while (bOk && nRemaining > 0) {
        // 300000 bytes go as 131072, 131072 and 37856.
        size_t nWant = static_cast<size_t>(std::min<long long>(nRemaining, kCopyChunk));
        ssize_t n;
        do {
            n = read(fdSrc, buffer.get(), nWant);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            SystemError(err, errno);
            bOk = false;
            break;
        }
        if (n == 0) {
            // The source ended before its recorded size, so it was shortened meanwhile; a partial
            // copy must not pass as success.
            err.SetError(platformkeys::kShortDataRead, true, "QVERR_SHORT_DATA_READ", 0x301);
            bOk = false;
            break;
        }
        Hook();
        if (!SysWriteAll(fdDst, buffer.get(), static_cast<size_t>(n))) {
            SystemError(err, errno);
            bOk = false;
            break;
        }
        // Counts what was read, not what was asked for, since a read may return less.
        nRemaining -= n;
    }

    // With bOk already false the first error is the cause, and a failing close must not replace
    // it.
    if (CloseFd(fdSrc) != 0 && bOk) {
        SystemError(err, errno);
        bOk = false;
    }
    if (!bOk && !bCreated) {
        // Appending to a file that existed: its former contents stay.
        Hook();
        // This needs the descriptor, so it comes before the close. A file of 500 bytes that had
        // grown to 700 is cut back to 500.
        if (ftruncate(fdDst, nOldLength) != 0)
            SystemError(err, errno, pszDestination);
    }
    // Some file systems report a failed write only at close, so a failure here fails the copy.
    if (CloseFd(fdDst) != 0 && bOk) {
        SystemError(err, errno);
        bOk = false;
    }

    if (!bOk) {
        // For a plain copy bCreated stays true even when the destination existed: O_TRUNC had
        // already emptied it, so the partial file is deleted.
        if (bCreated) {
            Hook();
            if (SysUnlink(pszDestination) != 0)
                SystemError(err, errno, pszDestination);
        }
        // Added last, so that the two paths follow whichever error ended up in the record.
        err.AddErrorText(pszSource);
        err.AddErrorText(pszDestination);
    }
    return bOk;
}

}  // namespace

bool FileCopy(const char* pszDestination, const char* pszSource, CApiError& err)
{
    return CopyContents(pszDestination, pszSource, false, err);
}

bool FileCat(const char* pszDestination, const char* pszSource, CApiError& err)
{
    return CopyContents(pszDestination, pszSource, true, err);
}

bool MakeSureDirExists(const char* pszPath, CApiError* pErr, int* pnCreated)
{
    if (pnCreated != nullptr)
        *pnCreated = 0;
    std::string sPath(pszPath != nullptr ? pszPath : "");
    RemoveLastSlash(sPath);
    // A null or empty path and "/" all arrive here empty and succeed with nothing to create.
    if (sPath.empty())
        return true;

    // Walk up to the deepest existing ancestor, remembering each cut.
    std::vector<std::string::size_type> cuts;
    std::string::size_type nLength = sPath.size();
    // For "/a/b/c" where only "/a" exists, lengths 6 and 4 are found missing and stored, and the
    // walk stops at 2. Read backwards, the cuts create "/a/b" and then "/a/b/c".
    while (!PlatformAccess(sPath.substr(0, nLength).c_str(), PlatformAccessExists)) {
        std::string::size_type pos = sPath.rfind('/', nLength - 1);
        // No slash is left: the first level of a relative path is itself missing. It is reported,
        // not created, so "logs/x" needs "logs" to exist.
        if (pos == std::string::npos) {
            if (pErr != nullptr) {
                pErr->SetError(platformkeys::kCannotTruncatePath, true,
                               "QVERR_CANNOT_TRUNCATE_PATH", 0x301);
                pErr->AddErrorText(sPath.c_str());
            }
            return false;
        }
        cuts.push_back(nLength);
        nLength = pos;
        // Position 0 is the root, which exists. Going on with length 0 would test an empty path,
        // and nLength - 1 would wrap round and start the climb again.
        if (pos == 0)
            break;
    }

    // Walk down, creating each missing level.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        std::string sLevel = sPath.substr(0, *it);
        Hook();
        if (mkdir(sLevel.c_str(), 0700) != 0) {
            // Another process may have made the level since the walk up; it is accepted but not
            // counted. When a later level fails, those already created stay.
            if (errno == EEXIST)
                continue;
            if (pErr != nullptr)
                SystemError(*pErr, errno, sLevel.c_str());
            return false;
        }
        if (pnCreated != nullptr)
            ++*pnCreated;
    }
    return true;
}

namespace {

// Creates, closes and deletes a temporary file in the directory and returns
// the unique name it had.
bool UniqueName(const char* pszDirectory, std::string& sName, CApiError& err)
{
    int fd = -1;
    if (!FileTemporary(pszDirectory, sName, fd, err))
        return false;
    CloseFd(fd);
    return FileDelete(sName.c_str(), err);
}

}  // namespace

bool CanRename(const char* pszFirst, const char* pszSecond)
{
    CApiError err;
    std::string sFirst, sSecond;
    // The answer comes from trying: a new directory is made under the first path and renamed to a
    // fresh name under the second. Errors go to a local record and only the result comes out.
    if (!UniqueName(pszFirst, sFirst, err))
        return false;
    Hook();
    if (mkdir(sFirst.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    if (!UniqueName(pszSecond, sSecond, err)) {
        Hook();
        rmdir(sFirst.c_str());
        return false;
    }
    Hook();
    if (SysRename(sFirst.c_str(), sSecond.c_str()) != 0) {
        Hook();
        rmdir(sFirst.c_str());
        return false;
    }
    Hook();
    // After the rename the directory bears the second name, so that is the one to remove; the
    // failure paths above remove the first.
    rmdir(sSecond.c_str());
    return true;
}

bool FileTemporary(const char* pszDirectory, std::string& sPath, int& fd, CApiError& err)
{
    std::string sName(pszDirectory != nullptr ? pszDirectory : "");
    // "/data" with the prefix "qvb1234" becomes "/data/qvb1234XXXXXX". A null or empty directory
    // becomes "/".
    AddLastSlash(sName);
    sName += g_FileApiConfig.m_szTempPrefix;
    sName += "XXXXXX";
    fd = -1;
    // 511 characters is the longest accepted template. The test comes before Hook, so a refused
    // name touches nothing.
    if (sName.size() >= 512) {
        SystemError(err, ENAMETOOLONG, sName.c_str());
        return false;
    }
    Hook();
    if (int nFault = InjectedFault(FSFaultKind::Open)) {
        errno = nFault;
        fd = -1;
    } else {
        // mkostemp replaces the six X in place, so sName then holds the real name. It creates the
        // file itself with mode 0600 and tries another name when one is taken.
        fd = mkostemp(sName.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        SystemError(err, errno, sName.c_str());
        return false;
    }
    // Set only on success. The caller then owns both the open descriptor and the file.
    sPath = sName;
    return true;
}

std::string GetTemporaryFileName(const char* pszDirectory)
{
    CApiError err;
    std::string sPath;
    int fd = -1;
    if (!FileTemporary(pszDirectory, sPath, fd, err))
        return std::string();
    // The empty file stays on disk and holds the name; the caller has to delete it. An empty
    // string means failure.
    CloseFd(fd);
    return sPath;
}

std::string GetTemporaryPath()
{
    static const char* const s_Candidates[] = {"/tmp", "/usr/tmp", "/var/tmp"};
    for (const char* psz : s_Candidates) {
        struct stat sb;
        // Creating files in a directory takes search permission as well as write permission. The
        // first candidate that passes is used.
        if (stat(psz, &sb) == 0 && S_ISDIR(sb.st_mode) && access(psz, R_OK | W_OK | X_OK) == 0)
            return psz;
    }
    return std::string();
}

bool IsLocalPath(std::string sPath)
{
    struct statfs sfs;
    // A path that does not exist yet is judged by its nearest existing ancestor: "/data/new/x" is
    // tried whole, then as "/data/new", then as "/data". Each pass shortens the path, so the loop
    // ends; a path used up gives false.
    while (!sPath.empty() && statfs(sPath.c_str(), &sfs) != 0) {
        std::string::size_type pos = sPath.rfind('/');
        sPath.erase(pos == std::string::npos ? 0 : pos);
    }
    if (sPath.empty())
        return false;
    // The local file-system types (statfs magic numbers); what they mean is
    // on the declaration.
    static const unsigned long s_Local[] = {
        0x4244,      // HFS
        0x7275,      // romfs
        0x9660,      // ISO 9660
        0xEF51,      // ext2 (old)
        0xEF53,      // ext2, ext3, ext4
        0x11954,     // UFS
        0x1021994,   // tmpfs
        0x15013346,  // UDF
        0x28CD3D45,  // cramfs
        0x3153464A,  // JFS
        0x52654973,  // ReiserFS
        0x5346544E,  // NTFS
        0x58465342,  // XFS
        0x9123683E,  // btrfs
        0xA501FCF5,  // VxFS
        0x2FC12FC1,  // zfs
        0x794C7630,  // overlay (container root file systems)
    };
    // f_type may be signed and wider than 32 bits, so a value with the top bit set, such as the
    // one for btrfs, could arrive sign-extended and match nothing without the mask.
    unsigned long nType = static_cast<unsigned long>(sfs.f_type) & 0xFFFFFFFFul;
    return std::find(std::begin(s_Local), std::end(s_Local), nType) != std::end(s_Local);
}

bool CheckOldStorage(const char*)
{
    return true;
}

bool FileClearAttributes(const char*)
{
    return true;
}

// ---- text operations ---------------------------------------------------------

const char* GetStringSeparator()
{
    return "/";
}

char GetCharSeparator()
{
    return '/';
}

void AddLastSlash(char* pszPath)
{
    size_t n = strlen(pszPath);
    if (n == 0 || pszPath[n - 1] != '/') {
        // The buffer needs room for one more character. An empty path becomes "/".
        pszPath[n] = '/';
        pszPath[n + 1] = '\0';
    }
}

void AddLastSlash(std::string& sPath)
{
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
}

void RemoveLastSlash(char* pszPath)
{
    if (pszPath == nullptr)
        return;
    size_t n = strlen(pszPath);
    // Only one slash goes: "/a//" becomes "/a/". A path of just "/" becomes empty, here and in the
    // string form, so callers that must keep the root test for it.
    if (n > 0 && pszPath[n - 1] == '/')
        pszPath[n - 1] = '\0';
}

void RemoveLastSlash(std::string& sPath)
{
    if (!sPath.empty() && sPath.back() == '/')
        sPath.pop_back();
}

void NormalizePathSeparators(char* pszPath)
{
    // The test for null is in the loop condition, so a null path does nothing.
    for (char* p = pszPath; p != nullptr && *p != '\0'; ++p)
        if (*p == '\\')
            *p = '/';
}

void NormalizePathSeparators(std::string& sPath)
{
    std::replace(sPath.begin(), sPath.end(), '\\', '/');
}

void TruncateLastLevel(std::string& sPath)
{
    RemoveLastSlash(sPath);
    // "/a/b/" becomes "/a", and "/a" becomes empty. A name without a slash stays whole.
    std::string::size_type pos = sPath.rfind('/');
    if (pos != std::string::npos)
        sPath.erase(pos);
}

// Builds a printf format for a path of numbers: (3, -1) gives "%ld/%ld/%ld/", (2, 0) gives
// "%ld/%ld" and (2, 1) gives "%ld/%ld.%ld". The caller must pass one long per level, and one more
// when nLast is above 0.
std::string GetFormat(int nLevels, int nLast)
{
    std::string s;
    for (int i = 0; i < nLevels; ++i) {
        if (i > 0)
            s += '/';
        s += "%ld";
    }
    if (nLast == -1)
        s += '/';
    else if (nLast > 0)
        s += ".%ld";
    return s;
}

// ---- directory reader ----------------------------------------------------

CDirectoryReader::~CDirectoryReader()
{
    Close();
}

bool CDirectoryReader::Open(const char* pszPath)
{
    // A reader can be opened again at any time; the earlier directory is closed first, and after a
    // failed open m_pDir is null.
    Close();
    if (int nFault = InjectedFault(FSFaultKind::List)) {
        errno = nFault;
        return false;
    }
    m_pDir = opendir(pszPath);  // opened close-on-exec by the C library
    return m_pDir != nullptr;
}

bool CDirectoryReader::ReadNext(std::string& sName)
{
    // Cleared first so that the kind of the previous entry does not outlive it.
    m_nKind = kKindUnknown;
    if (m_pDir == nullptr) {
        sName.clear();
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it has to be 0 before the call.
        errno = 0;
        struct dirent* pEntry = readdir(m_pDir);
        if (pEntry == nullptr) {
            sName.clear();
            m_sName.clear();
            // The end closes the directory at once; a further call finds m_pDir null and returns
            // false again.
            Close();
            return false;
        }
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0)
            continue;
        m_sName = pEntry->d_name;
        sName = m_sName;
#ifdef _DIRENT_HAVE_D_TYPE
        // Links and other kinds give kKindUnknown, as do file systems that do not fill in d_type.
        // A caller that needs the kind then has to ask with a stat.
        m_nKind = pEntry->d_type == DT_DIR ? kKindDirectory : pEntry->d_type == DT_REG ? kKindFile : kKindUnknown;
#endif
        return true;
    }
}

void CDirectoryReader::Close()
{
    m_nKind = kKindUnknown;
    if (m_pDir != nullptr) {
        closedir(m_pDir);
        // Null marks the reader as closed, so the destructor does not close a second time after
        // ReadNext or ReadAll has done so.
        m_pDir = nullptr;
    }
}

void CDirectoryReader::ReadAll(const char* pszPath, std::vector<std::string>& names)
{
    names.clear();
    // A directory that cannot be opened gives an empty list, just as an empty one does.
    if (Open(pszPath)) {
        std::string sName;
        while (ReadNext(sName))
            names.push_back(sName);
    }
    Close();
    // readdir promises no order. Sorting goes by bytes, so "10" comes before "2".
    std::sort(names.begin(), names.end());
}

}  // namespace platformfs
