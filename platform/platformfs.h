// The file API: the system's one layer over file and directory calls.
// Descriptors are plain int, paths UTF-8 with "/" as separator, every failure
// goes into the caller's CApiError and every operation returns bool.
// Operations that take two paths take the DESTINATION FIRST.
// Before any operation that changes the file system, g_FSChangeIntercept is
// called (when set); it may block while the storage is locked, so callers
// must not hold locks that the unlocking path needs.
// Every descriptor opened here is close-on-exec.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

class CApiError;

// Called before every change of the file system (and by the dump thread
// before it creates its file); null by default, and then nothing is called.
// The server's main installs FSChangeCallback (qvsystem/maintenance/
// qvstorage.h), which waits while the storage is locked; tests install
// counting hooks.  Set before any thread that changes files starts.
typedef void (*FSChangeInterceptFunction)();
extern FSChangeInterceptFunction g_FSChangeIntercept;

// Kinds of file operation a test can make fail (platform/platformfsfaults.h).
enum class FSFaultKind : int {
    Open = 0,    // every open of a file: FileOpen, FileTemporary, both ends of FileCopy/FileCat
    Write = 1,   // every write: FileWrite, each chunk of FileCopy/FileCat
    Rename = 2,  // every rename: FileRename, FileMove's first attempt, CanRename
    Unlink = 3,  // every deletion of a file: FileDelete, FileMove's removal of the source,
                 // the clean-up of a failed copy
    List = 4,    // every opening of a directory to list it: CDirectoryReader::Open
    Read = 5,    // every read: FileRead
    Sync = 6     // every forcing to disk: FileFlushBuffers, FileSync, FileSystemSync
};
constexpr int kFSFaultKinds = 7;

// Asked before every operation of the kinds above; null by default, and
// then nothing is asked.  Returns 0 to let the operation run, or an errno
// value: the operation then fails with it as if the system call had, without
// touching the file system.  Installed by CFSFaultInjector only.
typedef int (*FSFaultFunction)(FSFaultKind eKind);
extern FSFaultFunction g_FSFaultInject;

namespace platformfs {

struct FileApiConfig {
    FileApiConfig();
    // Set by the configuration store (configuration value -14); not read by
    // the file API itself.
    bool m_bFlag = false;
    // Prefix of temporary file names, "qvb" and four hexadecimal digits.
    char m_szTempPrefix[128];

    // New prefix from a random number 0..254 plus (nNumber mod 255) x 256, so
    // that cluster nodes sharing a directory use different prefixes.
    void setTempPrefix(long nNumber);
};
extern FileApiConfig g_FileApiConfig;

struct _tag_stat_struct {
    int64_t size = 0;
    int32_t kind = 0;  // 1 directory, 0 regular file (or symbolic link)
    int64_t ctime = 0;
    int64_t mtime = 0;
};

// A fixed underlying type: FileSeek refuses other values (EINVAL).
enum _tag_seek_type : int {
    SeekFromStart = 1,
    SeekFromCurrent = 2,
    SeekFromEnd = 3
};

// Open-mode bits of FileOpen.
enum {
    FileModeRead = 1,
    FileModeWrite = 2,
    FileModeAppend = 4,
    FileModeTruncate = 8
};

// ---- descriptors -----------------------------------------------------------

// Read alone opens read-only; write or append without read write-only and
// created; read with write or append read-write and created; append adds
// append mode, truncate adds truncation.  New files get mode 0600.
bool FileOpen(const char* pszPath, int nMode, int& fd, CApiError& err);
bool FileClose(int& fd, CApiError& err);
// One read; 0 bytes is the end of the file, not an error.
bool FileRead(int& fd, void* pBuffer, unsigned nSize, unsigned& nRead, CApiError& err);
// Writes all bytes.
bool FileWrite(int& fd, const void* pData, unsigned nLength, CApiError& err);
bool FileSeek(int& fd, long long nOffset, _tag_seek_type eType, CApiError& err);
bool FileTell(int& fd, long long& nPosition, CApiError& err);
bool FileSize(int& fd, long long& nSize, CApiError& err);
bool FileSize(const char* pszPath, long long& nSize, CApiError& err);
bool FileTruncate(int& fd, long long nLength, CApiError& err);
// Kind 1 for a directory, 0 for a regular file; any other kind fails (EIO).
bool FileStat(int& fd, _tag_stat_struct& st, CApiError& err);
bool FileStat(const char* pszPath, _tag_stat_struct& st, CApiError& err);
// As FileStat by path, but a symbolic link is not followed: it is reported
// itself, as kind 0.  Kind 1 therefore means a real directory.  A trailing
// "/" makes the system follow a link all the same; callers strip it.
bool FileStatNoFollow(const char* pszPath, _tag_stat_struct& st, CApiError& err);
bool FileSetAttr(int& fd, long nMode, CApiError& err);
bool FileSetTime(const char* pszPath, long nAccessTime, long nModificationTime, CApiError& err);
bool FileFlushBuffers(int& fd);
// Forces the file or directory at the path to disk (its data, or a
// directory's entries: a rename into it lasts only once its directory is
// forced); false with the system error and the path.
bool FileSync(const char* pszPath, CApiError& err);
// Forces everything written to the file systems that hold the paths to disk
// (file data, new and renamed entries, directories), each file system once:
// one call for a batch of files instead of one FileSync each.  False at the
// first path that cannot be examined or forced, with the system error and
// the path.
bool FileSystemSync(const std::vector<std::string>& paths, CApiError& err);

// ---- paths -----------------------------------------------------------------

bool FileDelete(const char* pszPath, CApiError& err);
// mkdir with mode 0700; an existing entry counts as success.
bool DirectoryCreate(const char* pszPath, CApiError& err);
bool DirectoryRemove(const char* pszPath, CApiError& err);
bool FileRename(const char* pszDestination, const char* pszSource, CApiError& err);
// A second name (hard link) for the file at the source; the destination
// must not exist.  No fault is injected into it.
bool FileHardLink(const char* pszDestination, const char* pszSource, CApiError& err);
// rename, or else copy and delete the source.
bool FileMove(const char* pszDestination, const char* pszSource, CApiError& err);
// Destination created or truncated (mode 0600).  No incomplete destination is
// left behind unless deleting it fails, which is then the reported error.
bool FileCopy(const char* pszDestination, const char* pszSource, CApiError& err);
// Source appended to the destination (created with mode 0600 when missing).
// On failure a destination created here is deleted, an existing one is cut
// back to its former length.
bool FileCat(const char* pszDestination, const char* pszSource, CApiError& err);
// Creates every missing directory of the path (mode 0700); pnCreated is set
// to the number this call created (on failure too: those made before it).
// Both pointers may be null.
bool MakeSureDirExists(const char* pszPath, CApiError* pErr, int* pnCreated);
// Whether a directory made in the first directory can be moved by rename into
// the second.
bool CanRename(const char* pszFirst, const char* pszSecond);
// New empty file, open for reading and writing, named directory + "/" +
// prefix + six unique characters.
bool FileTemporary(const char* pszDirectory, std::string& sPath, int& fd, CApiError& err);
// As FileTemporary, then closed; the name (empty on failure).  The file stays.
std::string GetTemporaryFileName(const char* pszDirectory);
// The first of "/tmp", "/usr/tmp", "/var/tmp" with read, write and search
// permission; empty when none is.
std::string GetTemporaryPath();
// Whether the path lies on a file system of this machine's own disks or
// memory, which the server requires of a storage location's root.  A path
// that does not exist yet is judged by its deepest existing ancestor (the
// last component is cut until statfs succeeds); a path without one is not
// local.  The type is the low 32 bits of statfs's f_type; the local types
// are listed in platformfs.cpp: the disk file systems (ext2-4, XFS, btrfs,
// JFS, ReiserFS, VxFS, UFS, HFS, NTFS), the read-only media ones (ISO 9660,
// UDF, romfs, cramfs), tmpfs, zfs (a dataset of a pool on the machine's own
// disks) and overlay (a container's root file system: the judgement stops
// there, whatever its lower and upper directories lie on).  Every other type
// is not local: network file systems, FUSE mounts (also a zfs or NTFS driven
// through FUSE) and the kernel's virtual file systems.
bool IsLocalPath(std::string sPath);
bool CheckOldStorage(const char* pszPath);
bool FileClearAttributes(const char* pszPath);

// ---- text operations ---------------------------------------------------------

const char* GetStringSeparator();
char GetCharSeparator();
// Appends "/" unless present; "" becomes "/".  The char* form needs room for
// one more character.
void AddLastSlash(char* pszPath);
void AddLastSlash(std::string& sPath);
// Removes one trailing "/".
void RemoveLastSlash(char* pszPath);
void RemoveLastSlash(std::string& sPath);
// Every "\" becomes "/".
void NormalizePathSeparators(char* pszPath);
void NormalizePathSeparators(std::string& sPath);
// Removes the last component: "a/b/c" and "a/b/c/" become "a/b", "/x" "".
void TruncateLastLevel(std::string& sPath);
// nLevels times "%ld" joined by "/", then "/" when nLast is -1 or ".%ld" when
// nLast is positive.
std::string GetFormat(int nLevels, int nLast);

// ---- directory reader ----------------------------------------------------

class CDirectoryReader {
public:
    CDirectoryReader() = default;
    ~CDirectoryReader();
    CDirectoryReader(const CDirectoryReader&) = delete;
    CDirectoryReader& operator=(const CDirectoryReader&) = delete;

    // What the directory itself says of an entry's kind (GetEntryKind).
    static constexpr int kKindUnknown = 0;    // not told, a symbolic link or another kind
    static constexpr int kKindDirectory = 1;  // a real directory
    static constexpr int kKindFile = 2;       // a regular file

    bool Open(const char* pszPath);
    // The next name other than "." and ".."; at the end or on an error the
    // name is empty, the stream closed and the result false.
    bool ReadNext(std::string& sName);
    void Close();
    // Every entry name, sorted in ascending byte order (none when the
    // directory cannot be opened).
    void ReadAll(const char* pszPath, std::vector<std::string>& names);
    // The kind of the entry the last ReadNext gave as the directory listing
    // tells it, without a look-up of its own (kKindUnknown where the file
    // system does not tell, and before the first and after the last name).
    // A symbolic link is never reported as what it leads to.
    int GetEntryKind() const { return m_nKind; }

private:
    DIR* m_pDir = nullptr;
    std::string m_sName;
    int m_nKind = kKindUnknown;
};

}  // namespace platformfs

using platformfs::CDirectoryReader;
