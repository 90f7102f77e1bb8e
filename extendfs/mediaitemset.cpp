/*
 * Keeps a collection of four-part keys in memory and stores it in one file per request number, as
 * little-endian 32-bit words. Load, Save and DeleteMediaItemSet get their file name from
 * GetMediaItemSetPath, which builds it under the shared root, so SetMediaItemSetRoot has to come
 * before them for the files to land there. Save writes a temporary file and renames it into place,
 * while Load replaces what the object held. Reading the keys back takes a Rewind, then Next until
 * it returns false.
 */
#include "extendfs/mediaitemset.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"
#include "system/streams/pathdirectories.h"
#include "util/lecursor.h"

namespace extendfs {

namespace {

constexpr int32_t kMediaSetErrorType = 0x301;
// What the media code passes to the plain stream: read, and write (create
// or cut).
constexpr unsigned kMediaSetRead = 12;
constexpr unsigned kMediaSetWrite = 20;

// Guards g_sMediaRoot; a leaf.
std::mutex g_MediaRootLock;
std::string g_sMediaRoot;

std::string MediaRoot()
{
    // The copy is made under the lock and used after its release, so no directory is created while
    // the lock is held.
    std::lock_guard<std::mutex> lock(g_MediaRootLock);
    return g_sMediaRoot;
}

// The cast restores negative parts: -1 is stored as 0xFFFFFFFF and comes back as -1.
int32_t GetMediaLe32(const unsigned char* p) { return static_cast<int32_t>(LoadLE32(p)); }

CMediaItemKey DecodeMediaKey(const unsigned char* p)
{
    return CMediaItemKey{GetMediaLe32(p), GetMediaLe32(p + 4), GetMediaLe32(p + 8), GetMediaLe32(p + 12)};
}

std::unique_ptr<unsigned char[]> MediaBuffer(CApiError& err)
{
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[CMediaItemSet::kBufferSize]);
    if (!pBuffer)
        SetKeyError(err, kMediaSetErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(CMediaItemSet::kBufferSize));
    return pBuffer;
}

// A name of its own in the directory of sPath for each save of the process.
std::string MediaTempName(const std::string& sPath)
{
    // Process id and counter together keep parallel saves apart: for "/b/cd/cd7", process 120 and
    // its third save, the name is "/b/cd/cd7.120.2.tmp".
    static std::atomic<unsigned> nCounter{0};
    return sPath + "." + std::to_string(getpid()) + "." + std::to_string(nCounter.fetch_add(1)) + ".tmp";
}

}  // namespace

void SetMediaItemSetRoot(const std::string& sBackupRoot)
{
    std::lock_guard<std::mutex> lock(g_MediaRootLock);
    g_sMediaRoot = sBackupRoot;
}

// Root "/b" and request 7 give "/b/cd/cd7"; an empty root gives the relative "cd/cd7". The
// directory is created on the way, even when the caller only wants to load or delete. sPath is set
// on success only.
bool GetMediaItemSetPath(int32_t nRequest, std::string& sPath, CApiError& err)
{
    std::string sDir = MediaRoot();
    if (!sDir.empty() && sDir.back() != '/')
        sDir += '/';
    sDir += "cd";
    if (!CreatePathDirectories(sDir, err))
        return false;
    sPath = sDir + "/cd" + std::to_string(nRequest);
    return true;
}

bool DeleteMediaItemSet(int32_t nRequest, CApiError& err)
{
    std::string sPath;
    if (!GetMediaItemSetPath(nRequest, sPath, err))
        return false;
    platformfs::_tag_stat_struct st;
    CApiError ignored;
    // A file that does not exist counts as deleted, and err stays untouched.
    if (!platformfs::FileStatNoFollow(sPath.c_str(), st, ignored))
        return true;
    return platformfs::FileDelete(sPath.c_str(), err);
}

bool operator<(const CMediaItemKey& a, const CMediaItemKey& b)
{
    // k1 decides first and later parts count only on a tie, so {1, 9, 0, 0} sorts before {2, 0, 0,
    // 0}. The comparison is signed, and operator== must look at the same four parts.
    if (a.k1 != b.k1)
        return a.k1 < b.k1;
    if (a.k2 != b.k2)
        return a.k2 < b.k2;
    if (a.k3 != b.k3)
        return a.k3 < b.k3;
    return a.k4 < b.k4;
}

bool operator==(const CMediaItemKey& a, const CMediaItemKey& b)
{
    return a.k1 == b.k1 && a.k2 == b.k2 && a.k3 == b.k3 && a.k4 == b.k4;
}

// The old keys go first, and a failure at any step leaves the collection empty, never partly
// loaded.
bool CMediaItemSet::Load(int32_t nRequest, CApiError& err)
{
    Clear();
    std::string sPath;
    if (!GetMediaItemSetPath(nRequest, sPath, err))
        return false;
    CQvBinaryFileStream stream;
    if (!stream.Open(sPath.c_str(), kMediaSetRead, err))
        return false;
    std::unique_ptr<unsigned char[]> pBuffer = MediaBuffer(err);
    if (!pBuffer)
        return false;
    // Bytes of a record that the last read split stay at the buffer's
    // start; the next read continues after them.
    uint32_t nHeld = 0;
    for (;;) {
        if (!stream.Read(pBuffer.get() + nHeld, kBufferSize - nHeld, err)) {
            Clear();
            return false;
        }
        const int nRead = stream.GetLastCount();
        if (nRead <= 0)
            break;
        const uint32_t nBytes = nHeld + static_cast<uint32_t>(nRead);
        // Rounds down to whole records: with 16-byte records, 40 bytes give 32 to decode and 8 to
        // hold for the next read.
        const uint32_t nWhole = nBytes / kRecordSize * kRecordSize;
        for (uint32_t n = 0; n < nWhole; n += kRecordSize)
            m_Keys.insert(DecodeMediaKey(pBuffer.get() + n));
        nHeld = nBytes - nWhole;
        // When no record is complete, nWhole is 0 and source and target are the same, which
        // memmove permits.
        std::memmove(pBuffer.get(), pBuffer.get() + nWhole, nHeld);
    }
    // Next returns false after a load until Rewind is called.
    m_Position = m_Keys.end();
    if (!stream.Close(err)) {
        Clear();
        return false;
    }
    return true;
}

bool CMediaItemSet::Save(int32_t nRequest, CApiError& err) const
{
    std::string sPath;
    if (!GetMediaItemSetPath(nRequest, sPath, err))
        return false;
    std::unique_ptr<unsigned char[]> pBuffer = MediaBuffer(err);
    if (!pBuffer)
        return false;
    const std::string sTemp = MediaTempName(sPath);
    CQvBinaryFileStream stream;
    if (!stream.Open(sTemp.c_str(), kMediaSetWrite, err))
        return false;
    bool bOk = true;
    uint32_t nFill = 0;
    for (auto it = m_Keys.begin(); bOk && it != m_Keys.end(); ++it) {
        unsigned char* p = pBuffer.get() + nFill;
        StoreLE32(p, static_cast<uint32_t>(it->k1));
        StoreLE32(p + 4, static_cast<uint32_t>(it->k2));
        StoreLE32(p + 8, static_cast<uint32_t>(it->k3));
        StoreLE32(p + 12, static_cast<uint32_t>(it->k4));
        nFill += kRecordSize;
        // The test is for equality, so kBufferSize must be a multiple of kRecordSize; otherwise
        // the fill would step past the end of the buffer.
        if (nFill == kBufferSize) {
            bOk = stream.Write(pBuffer.get(), nFill, err);
            nFill = 0;
        }
    }
    if (bOk && nFill > 0)
        bOk = stream.Write(pBuffer.get(), nFill, err);
    bOk = bOk && stream.Flush(err);
    // Close stands first in the condition so that it also runs after a failed write.
    bOk = stream.Close(err) && bOk;
    // Only a fully written and closed file takes the final name; until then an earlier save stays
    // in place.
    if (bOk)
        bOk = platformfs::FileRename(sPath.c_str(), sTemp.c_str(), err);
    if (!bOk) {
        // Keeps the cause of the failed save in err, whatever the clean-up does.
        CApiError ignored;
        platformfs::FileDelete(sTemp.c_str(), ignored);
    }
    return bOk;
}

void CMediaItemSet::Insert(const CMediaItemKey& key) { m_Keys.insert(key); }

void CMediaItemSet::Clear()
{
    m_Keys.clear();
    // Clearing invalidates a position inside the collection, so it has to be set anew.
    m_Position = m_Keys.end();
}

void CMediaItemSet::Rewind() { m_Position = m_Keys.begin(); }

bool CMediaItemSet::Next(CMediaItemKey& key)
{
    // At the end key keeps its old value, and further calls go on returning false until Rewind.
    if (m_Position == m_Keys.end())
        return false;
    key = *m_Position;
    ++m_Position;
    return true;
}

}  // namespace extendfs
