#include "system/sqlite/sqliteheader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sqliteheader {

bool IsAcceptedHeader(const void* p)
{
    return std::memcmp(p, kStandardHeader, kHeaderSize) == 0 || std::memcmp(p, kOwnHeader, kHeaderSize) == 0 ||
           std::memcmp(p, kIndexHeader, kHeaderSize) == 0;
}

namespace {

constexpr const char* kVfsName = "qv-header";

sqlite3_vfs g_Vfs;
sqlite3_io_methods g_Methods;

// The layer below: the library's default at registration.
sqlite3_vfs* Below()
{
    return static_cast<sqlite3_vfs*>(g_Vfs.pAppData);
}

// A main database file of this layer: our methods in front, the lower
// layer's file object right behind it in the same block (the block is
// sizeof(HeaderFile) + the lower szOsFile bytes, as g_Vfs.szOsFile says).
struct HeaderFile {
    sqlite3_file base;
    sqlite3_file* pBelow;
};

sqlite3_file* BelowFile(sqlite3_file* pFile)
{
    return reinterpret_cast<HeaderFile*>(pFile)->pBelow;
}

// ---- main database files ----------------------------------------------------

// Reads the header bytes on disk; false when they cannot be read in full.
bool ReadDiskHeader(sqlite3_file* pBelow, unsigned char* pHeader)
{
    return pBelow->pMethods->xRead(pBelow, pHeader, static_cast<int>(kHeaderSize), 0) == SQLITE_OK;
}

// Puts bytes [nOffset, nOffset + nAmount) of the header pHeader over the part
// of the buffer that lies in the first kHeaderSize bytes of the file.
void Overlay(unsigned char* pBuffer, int nAmount, sqlite3_int64 nOffset, const void* pHeader)
{
    const sqlite3_int64 nEnd = std::min<sqlite3_int64>(nOffset + nAmount, kHeaderSize);
    if (nOffset >= nEnd)
        return;
    std::memcpy(pBuffer, static_cast<const unsigned char*>(pHeader) + nOffset, static_cast<size_t>(nEnd - nOffset));
}

int HeaderClose(sqlite3_file* pFile)
{
    sqlite3_file* pBelow = BelowFile(pFile);
    return pBelow->pMethods->xClose(pBelow);
}

int HeaderRead(sqlite3_file* pFile, void* pBuffer, int nAmount, sqlite3_int64 nOffset)
{
    sqlite3_file* pBelow = BelowFile(pFile);
    const int rc = pBelow->pMethods->xRead(pBelow, pBuffer, nAmount, nOffset);
    if ((rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) || nOffset >= static_cast<sqlite3_int64>(kHeaderSize))
        return rc;
    // SQLite reads the header with page 1 or with the first 100 bytes; both
    // hold it whole.  A read of a part of it looks at the disk separately.
    unsigned char disk[kHeaderSize];
    const unsigned char* pDisk = disk;
    if (nOffset == 0 && nAmount >= static_cast<int>(kHeaderSize))
        pDisk = static_cast<const unsigned char*>(pBuffer);
    else if (!ReadDiskHeader(pBelow, disk))
        return rc;
    if (IsAcceptedHeader(pDisk))
        Overlay(static_cast<unsigned char*>(pBuffer), nAmount, nOffset, kStandardHeader);
    return rc;
}

int HeaderWrite(sqlite3_file* pFile, const void* pData, int nAmount, sqlite3_int64 nOffset)
{
    sqlite3_file* pBelow = BelowFile(pFile);
    if (nOffset >= static_cast<sqlite3_int64>(kHeaderSize) || nAmount <= 0)
        return pBelow->pMethods->xWrite(pBelow, pData, nAmount, nOffset);
    // The header the file keeps: the accepted one on disk, else (a new file)
    // the system's own.
    unsigned char disk[kHeaderSize];
    const void* pHeader = kOwnHeader;
    if (ReadDiskHeader(pBelow, disk) && IsAcceptedHeader(disk))
        pHeader = disk;
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    std::vector<unsigned char> page(pBytes, pBytes + nAmount);
    Overlay(page.data(), nAmount, nOffset, pHeader);
    return pBelow->pMethods->xWrite(pBelow, page.data(), nAmount, nOffset);
}

int HeaderTruncate(sqlite3_file* pFile, sqlite3_int64 nSize)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xTruncate(p, nSize);
}

int HeaderSync(sqlite3_file* pFile, int nFlags)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xSync(p, nFlags);
}

int HeaderFileSize(sqlite3_file* pFile, sqlite3_int64* pSize)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xFileSize(p, pSize);
}

int HeaderLock(sqlite3_file* pFile, int nLock)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xLock(p, nLock);
}

int HeaderUnlock(sqlite3_file* pFile, int nLock)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xUnlock(p, nLock);
}

int HeaderCheckReservedLock(sqlite3_file* pFile, int* pResOut)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xCheckReservedLock(p, pResOut);
}

int HeaderFileControl(sqlite3_file* pFile, int nOp, void* pArg)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xFileControl(p, nOp, pArg);
}

int HeaderSectorSize(sqlite3_file* pFile)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xSectorSize(p);
}

int HeaderDeviceCharacteristics(sqlite3_file* pFile)
{
    sqlite3_file* p = BelowFile(pFile);
    return p->pMethods->xDeviceCharacteristics(p);
}

// Shared memory of the write-ahead log; refused when the lower file has none.
int HeaderShmMap(sqlite3_file* pFile, int nRegion, int nSize, int bExtend, void volatile** pp)
{
    sqlite3_file* p = BelowFile(pFile);
    if (p->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMMAP;
    return p->pMethods->xShmMap(p, nRegion, nSize, bExtend, pp);
}

int HeaderShmLock(sqlite3_file* pFile, int nOffset, int n, int nFlags)
{
    sqlite3_file* p = BelowFile(pFile);
    if (p->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMLOCK;
    return p->pMethods->xShmLock(p, nOffset, n, nFlags);
}

void HeaderShmBarrier(sqlite3_file* pFile)
{
    sqlite3_file* p = BelowFile(pFile);
    if (p->pMethods->iVersion >= 2)
        p->pMethods->xShmBarrier(p);
}

int HeaderShmUnmap(sqlite3_file* pFile, int bDelete)
{
    sqlite3_file* p = BelowFile(pFile);
    if (p->pMethods->iVersion < 2)
        return SQLITE_OK;
    return p->pMethods->xShmUnmap(p, bDelete);
}

// ---- the layer ---------------------------------------------------------------

// Main database files get the header methods; every other file is the lower
// layer's own object in our block (which is at least as large as it needs).
int HeaderOpen(sqlite3_vfs*, const char* pszName, sqlite3_file* pFile, int nFlags, int* pOutFlags)
{
    sqlite3_vfs* pBelowVfs = Below();
    if ((nFlags & SQLITE_OPEN_MAIN_DB) == 0)
        return pBelowVfs->xOpen(pBelowVfs, pszName, pFile, nFlags, pOutFlags);
    auto* pHeaderFile = reinterpret_cast<HeaderFile*>(pFile);
    pHeaderFile->pBelow = reinterpret_cast<sqlite3_file*>(pHeaderFile + 1);
    std::memset(pHeaderFile->pBelow, 0, static_cast<size_t>(pBelowVfs->szOsFile));
    const int rc = pBelowVfs->xOpen(pBelowVfs, pszName, pHeaderFile->pBelow, nFlags, pOutFlags);
    // SQLite closes a file whose methods are set even when its open failed;
    // ours are set exactly when the lower file's are, so both close together.
    pHeaderFile->base.pMethods = pHeaderFile->pBelow->pMethods != nullptr ? &g_Methods : nullptr;
    return rc;
}

int HeaderDelete(sqlite3_vfs*, const char* pszName, int bSyncDir)
{
    return Below()->xDelete(Below(), pszName, bSyncDir);
}

int HeaderAccess(sqlite3_vfs*, const char* pszName, int nFlags, int* pResOut)
{
    return Below()->xAccess(Below(), pszName, nFlags, pResOut);
}

int HeaderFullPathname(sqlite3_vfs*, const char* pszName, int nOut, char* pszOut)
{
    return Below()->xFullPathname(Below(), pszName, nOut, pszOut);
}

void* HeaderDlOpen(sqlite3_vfs*, const char* pszPath)
{
    return Below()->xDlOpen(Below(), pszPath);
}

void HeaderDlError(sqlite3_vfs*, int nBytes, char* pszOut)
{
    Below()->xDlError(Below(), nBytes, pszOut);
}

void (*HeaderDlSym(sqlite3_vfs*, void* pHandle, const char* pszSymbol))(void)
{
    return Below()->xDlSym(Below(), pHandle, pszSymbol);
}

void HeaderDlClose(sqlite3_vfs*, void* pHandle)
{
    Below()->xDlClose(Below(), pHandle);
}

int HeaderRandomness(sqlite3_vfs*, int nBytes, char* pOut)
{
    return Below()->xRandomness(Below(), nBytes, pOut);
}

int HeaderSleep(sqlite3_vfs*, int nMicroseconds)
{
    return Below()->xSleep(Below(), nMicroseconds);
}

int HeaderCurrentTime(sqlite3_vfs*, double* pOut)
{
    return Below()->xCurrentTime(Below(), pOut);
}

int HeaderGetLastError(sqlite3_vfs*, int nBytes, char* pszOut)
{
    return Below()->xGetLastError != nullptr ? Below()->xGetLastError(Below(), nBytes, pszOut) : 0;
}

int HeaderCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* pOut)
{
    return Below()->xCurrentTimeInt64(Below(), pOut);
}

int HeaderSetSystemCall(sqlite3_vfs*, const char* pszName, sqlite3_syscall_ptr pCall)
{
    return Below()->xSetSystemCall(Below(), pszName, pCall);
}

sqlite3_syscall_ptr HeaderGetSystemCall(sqlite3_vfs*, const char* pszName)
{
    return Below()->xGetSystemCall(Below(), pszName);
}

const char* HeaderNextSystemCall(sqlite3_vfs*, const char* pszName)
{
    return Below()->xNextSystemCall(Below(), pszName);
}

const char* Register()
{
    sqlite3_vfs* pBelowVfs = sqlite3_vfs_find(nullptr);
    if (pBelowVfs == nullptr)
        return nullptr;

    // Version 2 of the file methods: the write-ahead log's shared memory,
    // but no memory-mapped pages.
    g_Methods.iVersion = 2;
    g_Methods.xClose = HeaderClose;
    g_Methods.xRead = HeaderRead;
    g_Methods.xWrite = HeaderWrite;
    g_Methods.xTruncate = HeaderTruncate;
    g_Methods.xSync = HeaderSync;
    g_Methods.xFileSize = HeaderFileSize;
    g_Methods.xLock = HeaderLock;
    g_Methods.xUnlock = HeaderUnlock;
    g_Methods.xCheckReservedLock = HeaderCheckReservedLock;
    g_Methods.xFileControl = HeaderFileControl;
    g_Methods.xSectorSize = HeaderSectorSize;
    g_Methods.xDeviceCharacteristics = HeaderDeviceCharacteristics;
    g_Methods.xShmMap = HeaderShmMap;
    g_Methods.xShmLock = HeaderShmLock;
    g_Methods.xShmBarrier = HeaderShmBarrier;
    g_Methods.xShmUnmap = HeaderShmUnmap;

    g_Vfs.iVersion = std::min(pBelowVfs->iVersion, 3);
    g_Vfs.szOsFile = static_cast<int>(sizeof(HeaderFile)) + pBelowVfs->szOsFile;
    g_Vfs.mxPathname = pBelowVfs->mxPathname;
    g_Vfs.zName = kVfsName;
    g_Vfs.pAppData = pBelowVfs;
    g_Vfs.xOpen = HeaderOpen;
    g_Vfs.xDelete = HeaderDelete;
    g_Vfs.xAccess = HeaderAccess;
    g_Vfs.xFullPathname = HeaderFullPathname;
    g_Vfs.xDlOpen = HeaderDlOpen;
    g_Vfs.xDlError = HeaderDlError;
    g_Vfs.xDlSym = HeaderDlSym;
    g_Vfs.xDlClose = HeaderDlClose;
    g_Vfs.xRandomness = HeaderRandomness;
    g_Vfs.xSleep = HeaderSleep;
    g_Vfs.xCurrentTime = HeaderCurrentTime;
    g_Vfs.xGetLastError = HeaderGetLastError;
    // The optional entries exactly where the lower layer has them.
    if (g_Vfs.iVersion >= 2 && pBelowVfs->xCurrentTimeInt64)
        g_Vfs.xCurrentTimeInt64 = HeaderCurrentTimeInt64;
    if (g_Vfs.iVersion >= 3 && pBelowVfs->xSetSystemCall && pBelowVfs->xGetSystemCall &&
        pBelowVfs->xNextSystemCall) {
        g_Vfs.xSetSystemCall = HeaderSetSystemCall;
        g_Vfs.xGetSystemCall = HeaderGetSystemCall;
        g_Vfs.xNextSystemCall = HeaderNextSystemCall;
    }
    return sqlite3_vfs_register(&g_Vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
}

}  // namespace

const char* VfsName()
{
    static const char* const pszName = Register();
    return pszName;
}

}  // namespace sqliteheader
