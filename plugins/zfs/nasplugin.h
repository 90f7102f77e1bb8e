// The NAS plug-in function set of libqvstore_zfs: plain (extern "C") names
// that a host binds with dlsym after loading the library by file name.
//
//   Initialize();
//   void* h = StartConnection("192.0.2.10", 0, 0, "zfsadmin", sPassword, 0);
//   NAS_String_List list = {0, nullptr};
//   if (h != nullptr && ListVolumes(h, &list)) { ...; NAS_String_List_Free(&list); }
//   else { int32_t n; char text[1024]; NAS_GetLastError(h, &n, text, sizeof(text)); }
//   EndConnection(h);
//
// Results are one-byte booleans, true for success; texts are zero-terminated
// byte strings passed on unchanged.  Every failure the plug-in reports sets
// the process-wide last error (code 0 and a text), which a later success
// does not clear.  One caller at a time: the host holds one lock around each
// sequence from StartConnection to EndConnection (the keyboard-interactive
// answer and the last error are process-wide).
#pragma once

#include <stdint.h>

#include <string>

// A list of texts: count entries, each a slot of exactly 1024 bytes holding a
// zero-terminated text of at most 1023 characters, the rest of the slot zero;
// entry i begins i * 1024 bytes after entries.  The caller passes count 0;
// with a count of 1 or more entries is a block of the plug-in's, released
// only by NAS_String_List_Free.
struct NAS_String_List {
    int32_t count;
    char* entries;
};

// Size of one entry slot.
constexpr int kNasEntrySize = 1024;

// The last error, exported as data (C++ names).
extern int32_t g_nLastErrorNo;
extern std::string g_strLastError;

// Sets the last error (C++ linkage: not among the names a host binds).
void SetError(int32_t nCode, const char* pText);

extern "C" {

// Sets the plug-in's log up (ARRLIB_BSD_ZFS_LOGLEVEL, ARRLIB_BSD_ZFS_LOGFILE);
// true at once once it has succeeded; a failed set-up is tried again.
bool Initialize();
// Copies the last error: the code, and the text cut to nSize - 1 bytes and
// zero-terminated (nSize at least 1).  Before any failure: 0 and "".
void NAS_GetLastError(void* hConnection, int32_t* pCode, char* pText, int32_t nSize);
// Connects to the storage host (dotted IPv4) over SSH and logs in
// (sshconnection.h: known host keys, port and time-out settings).  Port,
// connection type and cluster flag are ignored.  Null on failure, with the
// last error "StartConnection failed: " and the reason.
void* StartConnection(const char* pAddress, int32_t nPort, int32_t nConnectionType, const char* pUser,
                      const char* pPassword, int32_t nCluster);
// Disconnects and frees the connection; nothing for a null handle.
void EndConnection(void* hConnection);

// The ZFS operations (zfsoperations.cpp).  A null handle fails with
// "Invalid API connection".  A command fails when it cannot be run or ends
// with a status other than 0; the last error is then the operation's
// failure prefix followed by the command's standard error (or how it
// ended).  All but the lists and the deletions also fail when a command
// prints on standard output ("libssh2_channel_read returned: " and the SSH
// library's last message after the prefix).  Names that begin with "-" or
// are empty are refused before any command runs.
bool ListVolumes(void* hConnection, NAS_String_List* pList);
bool ListSnapshots(void* hConnection, const char* pVolume, NAS_String_List* pList);
bool CreateSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot);
bool RollbackSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot);
bool CloneSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot, const char* pCloneVolume);
bool DeleteSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot);
bool DeleteVolume(void* hConnection, const char* pVolume);
bool CreateSubVolume(void* hConnection, const char* pVolume, const char* pSubVolume);
bool ShareSubVolume(void* hConnection, const char* pVolume, const char* pSubVolume);
bool UnShareSubVolume(void* hConnection, const char* pVolume, const char* pSubVolume);
bool ShareVolume(void* hConnection, const char* pVolume, const char* pOptions);
bool InheritVolume(void* hConnection, const char* pVolume, const char* pProperty, const char* pValue);
bool ReloadMountdService(void* hConnection);
// The path of a snapshot inside a share: share, "/" unless it ends with "/"
// or "\", ".zfs/snapshot/", snapshot.  Needs no connection.  Empty share:
// false, last error untouched.  A path that does not fit in nSize - 1 bytes:
// false with a last error, the buffer left empty.
bool ConstructSnapPath(void* hConnection, const char* pShare, const char* pSnapshot, char* pOut, int32_t nSize);

// Release a list's entries (once; nothing for a null record or a count of 0
// or less).
void NAS_String_List_Free(NAS_String_List* pList);
void NAS_Snapvault_List_Free(NAS_String_List* pList);
void NAS_Snapdiff_List_Free(NAS_String_List* pList);

// Functions of the set that this plug-in does not offer: each ignores its
// arguments and returns 0 (false, or a null pointer).
void* NAS_GetVersion(...);
void* GetSystemName(...);
void* ListShares(...);
void* GetShareVolume(...);
void* ParseShare(...);
void* StartSnapdiff(...);
void* EndSnapdiff(...);
void* ListDiffFiles(...);
void* ListQTrees(...);
void* ListDirs(...);
void* ListSnapvaults(...);
void* SnapvaultCreate(...);
void* SnapvaultModify(...);
void* SnapvaultStatus(...);
void* SnapvaultUpdate(...);
void* SnapvaultDelete(...);
void* SnapvaultRelease(...);
void* SnapvaultRestore(...);

} // extern "C"
