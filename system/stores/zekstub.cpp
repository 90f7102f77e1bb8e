/*
 * Keeps archive records in one file and finds them through an in-memory index from key to file
 * offset. An open checks or writes the file header, then scans the bytes behind it to build the
 * index; later reads, appends and removals work from that index without scanning again. These
 * operations share the file position, the work buffer and the index, which is why the helpers
 * expect the mutex to be held already. A record is replaced by appending a new one and flagging
 * the old, and damaged stretches are skipped by searching for the next record whose checksum
 * matches.
 */
#include "system/stores/zekstub.h"

#include <cstring>
#include <vector>

#include "api/eventlog.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/zekstubio.h"

using zekstub::HintLocation;
using zekstub::ReadFull;

namespace {

constexpr int32_t kErrorType = 0x301;
constexpr const char* kUnit = "../../system/czekstub";
constexpr uint64_t kWorkBufferSize = 32768;
constexpr int kOpenRead = 0x0C;
constexpr int kOpenReadWrite = 0x1C;
constexpr int kOpenCreate = 0x14;

// What starts at nPos of the scanned bytes.
enum class ScannedRecord {
    None,          // no plausible header, or its body runs past the bytes
    Intact,        // a plausible header whose body matches its CRC
    BadChecksum,   // a plausible header and body whose CRC does not match
};

// nPos must not exceed the size of vBytes: the checks subtract from the bytes left, which cannot
// overflow on a huge body length as adding to nPos could, but would wrap if nPos lay past the end.
// After Intact or BadChecksum, header holds the decoded header; after None it may hold rejected
// values.
ScannedRecord RecordAt(const std::vector<uint8_t>& vBytes, size_t nPos, zekstub::RecordHeader& header)
{
    if (vBytes.size() - nPos < zekstub::kRecordHeaderSize)
        return ScannedRecord::None;
    header = zekstub::DecodeRecordHeader(&vBytes[nPos]);
    if (!zekstub::IsPlausibleRecordHeader(header))
        return ScannedRecord::None;
    if (vBytes.size() - nPos - zekstub::kRecordHeaderSize < header.nBodyLength)
        return ScannedRecord::None;
    // The checksum covers the body alone, so MarkDeletedAt can change the flags byte in a record's
    // header without making the record fail here.
    return zekstub::Crc32(&vBytes[nPos + zekstub::kRecordHeaderSize], header.nBodyLength) == header.nCrc
               ? ScannedRecord::Intact
               : ScannedRecord::BadChecksum;
}

// Whether an intact record starts at nPos of the scanned bytes.
bool IntactRecordAt(const std::vector<uint8_t>& vBytes, size_t nPos, zekstub::RecordHeader& header)
{
    return RecordAt(vBytes, nPos, header) == ScannedRecord::Intact;
}

}  // namespace

CZekStub::CZekStub(CBasicPathManager* pPathManager) : m_pPathManager(pPathManager) {}

CZekStub::~CZekStub() { Reset(); }

void CZekStub::Fail(CApiError& error, int nLine) const
{
    AddCheckpointText(error, kUnit, nLine);
    error.AddErrorText(m_sPath.c_str());
}

void CZekStub::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ResetLocked();
}

// Needs the mutex held. Open and OpenExisting call this form because std::mutex is not recursive,
// and going through Reset would lock it twice. Version, path and work buffer keep their old
// values.
void CZekStub::ResetLocked()
{
    m_pFile.reset();
    m_nEndOffset = 0;
    m_nPushTime = 0;
    m_nDeletedCount = 0;
    m_bDamaged = false;
    m_Index.clear();
}

void CZekStub::GetStubPath(std::string& sOut, int64_t nAccountId, int64_t nBoxId, int64_t nSetId,
                           int64_t nApplicationId, int64_t nDirectoryId) const
{
    sOut.clear();
    m_pPathManager->GetSetPath(sOut, nAccountId, nBoxId, nSetId, nApplicationId, nDirectoryId);
    if (!sOut.empty() && sOut.back() != '/')
        sOut += '/';
    sOut += kFileName;
}

bool CZekStub::Open(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                    int64_t nDirectoryId, CApiError& error, int64_t nLocationHint, int64_t nPushTime,
                    const extendfs::ScanModeInfo& scanMode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ResetLocked();
    GetStubPath(m_sPath, nAccountId, nBoxId, nSetId, nApplicationId, nDirectoryId);
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    // A push time of 0 means read-only, so nothing is created. The existence check gets its own
    // error object, since a missing file is normal here and is not reported in the caller's error.
    if (nPushTime != 0) {
        CApiError check;
        if (!pFS->CheckExists(m_sPath.c_str(), check, HintLocation(pFS, nLocationHint), scanMode)) {
            // A failed creation goes to the event log; the open that follows
            // fails on its own.
            CApiError create;
            extendfs::ExtendBinaryFile* pNew = pFS->OpenFile(m_sPath.c_str(), kOpenCreate, create, scanMode);
            // The new file is closed at once, still empty. OpenLocked then opens it again, finds
            // it shorter than a header and writes one with the current version.
            if (pNew)
                zekstub::HoldFile(pNew).reset();
            else
                LogApiError(create, "", 0, "");
        }
    }
    return OpenLocked(m_sPath, nPushTime != 0, error, nLocationHint, nPushTime, scanMode);
}

bool CZekStub::OpenExisting(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                            int64_t nDirectoryId, CApiError& error, int64_t nLocationHint, int64_t nPushTime,
                            const extendfs::ScanModeInfo& scanMode, bool bReset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bReset)
        ResetLocked();
    if (m_pFile)
        return true;
    GetStubPath(m_sPath, nAccountId, nBoxId, nSetId, nApplicationId, nDirectoryId);
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    if (!pFS->CheckExists(m_sPath.c_str(), error, HintLocation(pFS, nLocationHint), scanMode))
        return false;
    return OpenLocked(m_sPath, nPushTime != 0, error, nLocationHint, nPushTime, scanMode);
}

// Expects the mutex held. Each failure after the file is held releases it again, so IsOpen reports
// false and a later OpenExisting tries afresh.
bool CZekStub::OpenLocked(const std::string& sPath, bool bWrite, CApiError& error, int64_t nLocationHint,
                          int64_t nPushTime, const extendfs::ScanModeInfo& scanMode)
{
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    extendfs::ExtendBinaryFile* pRaw =
        pFS->OpenFile(sPath.c_str(), bWrite ? kOpenReadWrite : kOpenRead, error,
                      HintLocation(pFS, nLocationHint), scanMode, nullptr, 0, false);
    if (!pRaw)
        return false;
    m_pFile = zekstub::HoldFile(pRaw);
    if (!m_Buffer.Reserve(kWorkBufferSize, &error)) {
        Fail(error, __LINE__);
        m_pFile.reset();
        return false;
    }
    bool bHeaderRead = false;
    // Default for a file too short to hold a header; a longer file overrides it below with its own
    // version, which an open for writing then puts back unchanged.
    m_nVersion = zekstub::kCurrentVersion;
    if (m_pFile->GetSize() >= static_cast<int64_t>(zekstub::kFileHeaderSize)) {
        uint8_t abHeader[zekstub::kFileHeaderSize];
        if (!m_pFile->Seek(0, 0, error)) {
            Fail(error, __LINE__);
            m_pFile.reset();
            return false;
        }
        const int64_t nRead = ReadFull(*m_pFile, abHeader, sizeof(abHeader), error);
        if (nRead != static_cast<int64_t>(sizeof(abHeader))) {
            // A count of 0 or more means the data ended early, which needs its own key; on a
            // negative count the error is left as the read call set it.
            if (nRead >= 0)
                SetKeyError(error, kErrorType, "QVERR_SHORT_DATA_READ");
            Fail(error, __LINE__);
            m_pFile.reset();
            return false;
        }
        zekstub::FileHeader header;
        if (!zekstub::DecodeFileHeader(abHeader, header)) {
            SetKeyError(error, kErrorType, "RODOZIRIZ_INVALID_FILE_ERR");
            error.AddErrorText(sPath.c_str());
            m_pFile.reset();
            return false;
        }
        m_nVersion = header.nVersion;
        m_nPushTime = header.nPushTime;
        m_nEndOffset = zekstub::kFileHeaderSize;
        bHeaderRead = true;
    }
    // The header is written before the scan, so the push time is stored even if the records turn
    // out damaged. The header field takes 32 bits, while m_nPushTime keeps the full argument.
    if (bWrite) {
        m_nPushTime = nPushTime;
        zekstub::FileHeader header;
        header.nVersion = m_nVersion;
        header.nPushTime = static_cast<uint32_t>(nPushTime);
        uint8_t abHeader[zekstub::kFileHeaderSize];
        zekstub::EncodeFileHeader(header, abHeader);
        if (!m_pFile->Seek(0, 0, error) || !m_pFile->Write(abHeader, sizeof(abHeader), error)) {
            Fail(error, __LINE__);
            m_pFile.reset();
            return false;
        }
        m_nEndOffset = zekstub::kFileHeaderSize;
        ScanRecords(error);
    } else if (bHeaderRead) {
        ScanRecords(error);
    }
    return true;
}

// Walks from record to record by body length and fills m_Index. Problems do not stop it: they set
// m_bDamaged and, for a stretch with no usable record, one key in error. The whole record area is
// loaded into memory, so the cost grows with the file.
void CZekStub::ScanRecords(CApiError& error)
{
    const int64_t nStart = zekstub::kFileHeaderSize;
    const int64_t nSize = m_pFile->GetSize();
    std::vector<uint8_t> vBytes(nSize > nStart ? static_cast<size_t>(nSize - nStart) : 0);
    CApiError readError;
    if (!vBytes.empty()) {
        int64_t nRead = -1;
        if (m_pFile->Seek(nStart, 0, readError))
            nRead = ReadFull(*m_pFile, vBytes.data(), static_cast<int64_t>(vBytes.size()), readError);
        if (nRead < static_cast<int64_t>(vBytes.size())) {
            // Unreadable bytes count as damage; what was read is still used.
            vBytes.resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
            m_bDamaged = true;
        }
    }
    size_t nPos = 0;
    bool bReported = false;
    zekstub::RecordHeader header;
    while (nPos < vBytes.size()) {
        ScannedRecord found = RecordAt(vBytes, nPos, header);
        // A sound header over a changed body is still the record of its
        // keys: it is indexed, and reading it reports the checksum.  That
        // holds only for a record on the chain, one that ends where the
        // bytes end or an intact record begins, with no intact record
        // starting inside it; anything else is the head of a torn write, and
        // the scan resynchronises on what follows.
        if (found == ScannedRecord::BadChecksum) {
            m_bDamaged = true;
            const size_t nEnd = nPos + zekstub::kRecordHeaderSize + header.nBodyLength;
            zekstub::RecordHeader other;
            // Say a record at 100 with a bad checksum ends at 180. It stays on the chain if an
            // intact record begins at 180, but one beginning at 130 shows that the length at 100
            // is not to be believed, and the scan goes on from 130.
            if (nEnd != vBytes.size() && !IntactRecordAt(vBytes, nEnd, other))
                found = ScannedRecord::None;
            for (size_t nInner = nPos + 1; found != ScannedRecord::None && nInner < nEnd; ++nInner) {
                if (IntactRecordAt(vBytes, nInner, other))
                    found = ScannedRecord::None;
            }
            if (found == ScannedRecord::BadChecksum)
                header = zekstub::DecodeRecordHeader(&vBytes[nPos]);
        }
        if (found == ScannedRecord::None) {
            if (!bReported) {
                SetKeyError(error, kErrorType, "QVERR_INVALID_DATA_HEADER");
                error.AddErrorText(m_sPath.c_str());
                bReported = true;
            }
            m_bDamaged = true;
            // Only an intact record ends the search, because ordinary body bytes can pass for a
            // plausible header. With no match nNext reaches the end of the bytes and the scan
            // finishes.
            size_t nNext = nPos + 1;
            while (nNext < vBytes.size() && !IntactRecordAt(vBytes, nNext, header))
                ++nNext;
            nPos = nNext;
            continue;
        }
        const Key key(header.nFileId, header.nGenerationId);
        if (header.nFlags & zekstub::kFlagDeleted) {
            ++m_nDeletedCount;
        } else {
            auto it = m_Index.find(key);
            if (it != m_Index.end()) {
                // The earlier record of the key is superseded: compaction drops it.
                ++m_nDeletedCount;
                // With live records of one key at offsets 100 and 300, the index ends up with 300
                // and the deleted count rises by one.
                it->second = nStart + static_cast<int64_t>(nPos);
            } else {
                m_Index.emplace(key, nStart + static_cast<int64_t>(nPos));
            }
        }
        nPos += zekstub::kRecordHeaderSize + header.nBodyLength;
    }
    // Appends go after every byte of the file, damaged ones included.
    m_nEndOffset = nSize > nStart ? nSize : nStart;
}

void CZekStub::ListKeys(std::vector<Key>& vKeys)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    vKeys.clear();
    vKeys.reserve(m_Index.size());
    for (const auto& entry : m_Index)
        vKeys.push_back(entry.first);
}

// Leaves the body, without its header, at the start of m_Buffer, where it lasts until the buffer's
// next use. The caller must hold the mutex and have checked m_pFile.
bool CZekStub::ReadRecordAt(int64_t nOffset, zekstub::RecordHeader& header, CApiError& error, bool bCheckCrc)
{
    uint8_t abHeader[zekstub::kRecordHeaderSize];
    if (!m_pFile->Seek(nOffset, 0, error)) {
        Fail(error, __LINE__);
        return false;
    }
    int64_t nRead = ReadFull(*m_pFile, abHeader, sizeof(abHeader), error);
    if (nRead != static_cast<int64_t>(sizeof(abHeader))) {
        if (nRead >= 0)
            SetKeyError(error, kErrorType, "QVERR_SHORT_DATA_READ");
        Fail(error, __LINE__);
        return false;
    }
    header = zekstub::DecodeRecordHeader(abHeader);
    // Checked before the body length is used, since that length sets the size of both the buffer
    // and the read.
    if (!zekstub::IsPlausibleRecordHeader(header)) {
        SetKeyError(error, kErrorType, "QVERR_INVALID_DATA_HEADER");
        Fail(error, __LINE__);
        return false;
    }
    if (!m_Buffer.Reserve(header.nBodyLength, &error)) {
        Fail(error, __LINE__);
        return false;
    }
    nRead = ReadFull(*m_pFile, m_Buffer.m_pData, header.nBodyLength, error);
    if (nRead != static_cast<int64_t>(header.nBodyLength)) {
        if (nRead >= 0)
            SetKeyError(error, kErrorType, "QVERR_SHORT_DATA_READ");
        Fail(error, __LINE__);
        return false;
    }
    if (bCheckCrc && zekstub::Crc32(m_Buffer.m_pData, header.nBodyLength) != header.nCrc) {
        SetKeyError(error, kErrorType, "QVERR_STREAM_CHECKSUM_INVALID");
        Fail(error, __LINE__);
        return false;
    }
    return true;
}

bool CZekStub::Read(int64_t nFileId, int64_t nGenerationId, ZekStubRecord& record, uint8_t& nFlags,
                    CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_Index.find(Key(nFileId, nGenerationId));
    if (it == m_Index.end()) {
        SetKeyError(error, kErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        Fail(error, __LINE__);
        return false;
    }
    if (!m_pFile) {
        SetKeyError(error, kErrorType, "QVERR_FILE_ALREADY_CLOSED");
        Fail(error, __LINE__);
        return false;
    }
    zekstub::RecordHeader header;
    if (!ReadRecordAt(it->second, header, error))
        return false;
    if (!zekstub::DecodeBody(reinterpret_cast<const uint8_t*>(m_Buffer.m_pData), header.nBodyLength, m_nVersion,
                             header.nFlags, record, error)) {
        Fail(error, __LINE__);
        return false;
    }
    nFlags = header.nFlags;
    return true;
}

bool CZekStub::Append(int64_t nFileId, int64_t nGenerationId, const ZekStubRecord& record, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pFile) {
        SetKeyError(error, kErrorType, "QVERR_FILE_ALREADY_CLOSED");
        Fail(error, __LINE__);
        return false;
    }
    // A record that the scan could not read back again is refused.
    const uint64_t nBody = zekstub::BodySize(record, m_nVersion);
    // Ids are stored in 32 bits, and the record's total size must fit the int32_t length passed to
    // Write. Both are checked before anything is written, so a refused record leaves file and
    // index as they were.
    if (nFileId <= 0 || nFileId > INT32_MAX || nGenerationId <= 0 || nGenerationId > INT32_MAX ||
        memchr(record.sName.data(), 0, record.sName.size()) != nullptr ||
        nBody + zekstub::kRecordHeaderSize > INT32_MAX) {
        SetKeyError(error, kErrorType, "QVERR_INVALID_ARG");
        Fail(error, __LINE__);
        return false;
    }
    const uint64_t nTotal = nBody + zekstub::kRecordHeaderSize;
    if (!m_Buffer.Reserve(nTotal, &error)) {
        Fail(error, __LINE__);
        return false;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(m_Buffer.m_pData);
    // The body goes in first, behind room left for the header, because the header needs the body's
    // checksum. One Write then covers both.
    zekstub::EncodeBody(record, m_nVersion, p + zekstub::kRecordHeaderSize);
    zekstub::RecordHeader header;
    header.nFlags = zekstub::kFlagBlock;
    header.nFileId = static_cast<int32_t>(nFileId);
    header.nGenerationId = static_cast<int32_t>(nGenerationId);
    header.nBodyLength = static_cast<uint32_t>(nBody);
    header.nCrc = zekstub::Crc32(p + zekstub::kRecordHeaderSize, nBody);
    zekstub::EncodeRecordHeader(header, p);
    if (!m_pFile->Seek(m_nEndOffset, 0, error)) {
        Fail(error, __LINE__);
        return false;
    }
    if (!m_pFile->Write(p, static_cast<int32_t>(nTotal), error)) {
        // Part of the record may be on disk: the next scan skips it.
        m_bDamaged = true;
        Fail(error, __LINE__);
        return false;
    }
    const Key key(nFileId, nGenerationId);
    const auto it = m_Index.find(key);
    if (it != m_Index.end()) {
        // The new record is in place before the old one is marked, so a
        // failure cannot lose the key; should the mark fail, the later record
        // still wins at the next scan.
        CApiError ignored;
        MarkDeletedAt(it->second, ignored);
        // Counted even if the mark failed: the old record is superseded either way, just as the
        // scan would count it.
        ++m_nDeletedCount;
    }
    // The offset is taken before it moves on: with an end at 500 and a record of 120 bytes, the
    // key maps to 500 and the next append starts at 620.
    m_Index[key] = m_nEndOffset;
    m_nEndOffset += static_cast<int64_t>(nTotal);
    return true;
}

// Relies on the flags byte being the first byte of the record, so nOffset is the record's own
// offset. The file must be open for writing.
bool CZekStub::MarkDeletedAt(int64_t nOffset, CApiError& error)
{
    uint8_t nFlags = 0;
    if (!m_pFile->Seek(nOffset, 0, error)) {
        Fail(error, __LINE__);
        return false;
    }
    const int64_t nRead = ReadFull(*m_pFile, &nFlags, 1, error);
    if (nRead != 1) {
        if (nRead >= 0)
            SetKeyError(error, kErrorType, "QVERR_SHORT_DATA_READ");
        Fail(error, __LINE__);
        return false;
    }
    // The other flag bits are kept. Seeking again is needed because the read moved the position
    // one byte on, and the write would hit the next header byte.
    nFlags |= zekstub::kFlagDeleted;
    if (!m_pFile->Seek(nOffset, 0, error) || !m_pFile->Write(&nFlags, 1, error)) {
        Fail(error, __LINE__);
        return false;
    }
    return true;
}

bool CZekStub::Remove(int64_t nFileId, int64_t nGenerationId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return RemoveLocked(nFileId, nGenerationId, error);
}

// Removing a key that is not indexed succeeds and changes nothing. A failure part-way leaves the
// keys already marked out of the index and the rest in it, so a repeated call carries on from
// there.
bool CZekStub::RemoveLocked(int64_t nFileId, int64_t nGenerationId, CApiError& error)
{
    if (!m_pFile) {
        SetKeyError(error, kErrorType, "QVERR_FILE_ALREADY_CLOSED");
        Fail(error, __LINE__);
        return false;
    }
    // INT64_MIN sorts before the real generations, so generation 0 starts at the file id's first
    // key. With keys (7,1), (7,3) and (8,1), removing file 7 with generation 0 drops the first two
    // and stops at (8,1).
    auto it = m_Index.lower_bound(Key(nFileId, nGenerationId != 0 ? nGenerationId : INT64_MIN));
    while (it != m_Index.end() && it->first.first == nFileId &&
           (nGenerationId == 0 || it->first.second == nGenerationId)) {
        if (!MarkDeletedAt(it->second, error))
            return false;
        it = m_Index.erase(it);
        ++m_nDeletedCount;
    }
    return true;
}

// Waits for a running operation, file work included. It is not const because locking changes
// m_mutex, which is not mutable.
bool CZekStub::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pFile != nullptr;
}

bool CZekStub::IsDamaged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDamaged;
}

uint8_t CZekStub::GetVersion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nVersion;
}

int64_t CZekStub::GetPushTime()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPushTime;
}

int64_t CZekStub::GetEndOffset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nEndOffset;
}

int64_t CZekStub::GetDeletedCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nDeletedCount;
}
