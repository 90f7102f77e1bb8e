// The function set of a NAS plug-in, the shared library through which the
// server reaches one kind of storage array: plain (unmangled) functions that
// the server binds by name after loading the library by file name.  Texts
// cross as zero-terminated byte strings, results are one-byte booleans
// (true: success), a connection is an opaque handle (null: none), and the
// last failure of any connection is copied out by NAS_GetLastError.
//
// The plug-in is built for one caller at a time: every sequence from
// StartConnection to EndConnection runs under the process-wide lock of its
// array kind (pluginaccess.h).
#pragma once

#include <cstdint>

// A list the plug-in fills: count entries of exactly kNasTextSize bytes each,
// one after another from entries, each a zero-terminated text.  The caller
// sets count to 0; a list with count 1 or more is released only through
// NAS_String_List_Free.
struct NAS_String_List {
    int32_t count;
    char* entries;
};

// The size of every text buffer the plug-in writes for the server (the last
// error's text included) and of every list entry: at most 1023 characters.
constexpr int32_t kNasTextSize = 1024;

extern "C" {
typedef bool (*NasInitializeFn)();
typedef void (*NasGetLastErrorFn)(void* pHandle, int32_t* pnCode, char* pszText, int32_t nSize);
typedef void* (*NasStartConnectionFn)(const char* pszAddress, int nPort, int nConnectionType, const char* pszUser,
                                      const char* pszPassword, int nCluster);
typedef void (*NasEndConnectionFn)(void* pHandle);
// NAS_GetVersion and GetSystemName are bound (the set must be whole) but
// never called: their arguments are the plug-in's.
typedef void* (*NasUnusedFn)();
typedef bool (*NasVolumeSnapshotFn)(void* pHandle, const char* pszVolume, const char* pszSnapshot);
typedef bool (*NasListSnapshotsFn)(void* pHandle, const char* pszVolume, NAS_String_List* pList);
typedef bool (*NasListFn)(void* pHandle, NAS_String_List* pList);
// ConstructSnapPath (handle, share or volume path, snapshot, output, size).
typedef bool (*NasConstructSnapPathFn)(void* pHandle, const char* pszPath, const char* pszSnapshot, char* pszOut,
                                       int32_t nSize);
typedef void (*NasStringListFreeFn)(NAS_String_List* pList);
// The array kind with shares: GetShareVolume (handle, share, file system,
// size, second output, size) and ParseShare (handle, share, first output,
// size, server, size, path, size).
typedef bool (*NasGetShareVolumeFn)(void* pHandle, const char* pszShare, char* pszFileSystem, int32_t nFsSize,
                                    char* pszOther, int32_t nOtherSize);
typedef bool (*NasParseShareFn)(void* pHandle, const char* pszShare, char* pszFirst, int32_t nFirstSize,
                                char* pszServer, int32_t nServerSize, char* pszPath, int32_t nPathSize);
}

// The functions an access object binds; a kind binds only those of its list
// (pluginaccess.h), the others stay null.
struct SNasFunctions {
    NasInitializeFn Initialize = nullptr;
    NasGetLastErrorFn GetLastError = nullptr;
    NasStartConnectionFn StartConnection = nullptr;
    NasEndConnectionFn EndConnection = nullptr;
    NasUnusedFn GetVersion = nullptr;
    NasUnusedFn GetSystemName = nullptr;
    NasVolumeSnapshotFn CreateSnapshot = nullptr;
    NasVolumeSnapshotFn DeleteSnapshot = nullptr;
    NasListSnapshotsFn ListSnapshots = nullptr;
    NasParseShareFn ParseShare = nullptr;
    NasConstructSnapPathFn ConstructSnapPath = nullptr;
    NasListFn ListVolumes = nullptr;
    NasListFn ListShares = nullptr;
    NasGetShareVolumeFn GetShareVolume = nullptr;
    NasStringListFreeFn StringListFree = nullptr;
};
