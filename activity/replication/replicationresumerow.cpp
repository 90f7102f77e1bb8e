/*
 * Tracks how far the transfer of one file has come and decides when that is written to, read from
 * or deleted from the resume table. Reset starts a file, the writer moves m_Row on, and
 * UpdateResumeRow leads each operation to a save, a load or a delete. m_nLastSave ties them
 * together: at zero the next save inserts and a forget does nothing, otherwise a save updates and
 * a forget deletes. The prefix functions convert between the byte order of block 0 and that of the
 * row's extra data, which differ.
 */
#include "activity/replication/replicationresumerow.h"

#include <cstring>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "qvlocale/keyerror.h"
#include "system/stores/storedheaderreaders.h"
#include "util/lecursor.h"

namespace {

constexpr int32_t kResumeErrorType = 0x301;

// Sign-extended.
int64_t GetLE32(const unsigned char* p)
{
    // The cast to a signed 32-bit value comes before the widening: the bytes FF FF FF FF give -1,
    // not 4294967295.
    return static_cast<int32_t>(LoadLE32(p));
}

void PutLE32(std::vector<unsigned char>& out, int64_t nValue)
{
    // Only the low 32 bits are kept, enough for values that came from GetLE32.
    out.resize(out.size() + 4);
    StoreLE32(out.data() + out.size() - 4, static_cast<uint32_t>(nValue));
}

// Kinds 8 and 9 are in this list and in the one of HasValues, which gives them 8 + 32 = 40 bytes.
bool HasBase(int64_t nFileType)
{
    return nFileType == 2 || nFileType == 5 || nFileType == 8 || nFileType == 9;
}

bool HasValues(int64_t nFileType)
{
    return nFileType == 3 || nFileType == 6 || nFileType == 7 || nFileType == 8 || nFileType == 9;
}

} // namespace

void RemoveResumeTempFile(int64_t nStorageId, const std::string& sTempName)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    if (pFS == nullptr)
        return;
    CApiError ignored;
    pFS->DeleteFileAndAccount(nStorageId, sTempName, ignored);
}

bool ReadBlockPrefix(int64_t nFileType, const unsigned char* pData, int32_t nLength, ReplicationBlockPrefix& prefix)
{
    const int32_t nPrefix = GrpBlockPrefixSize(nFileType);
    if (nLength < nPrefix)
        return false;
    // Cleared only after the length check, so a block that is too short leaves the caller's prefix
    // alone. Parts the kind lacks read as zero.
    prefix = ReplicationBlockPrefix();
    const unsigned char* p = pData;
    // In the block the two values come first: for kind 8 the base generation is at offset 32 and
    // the base time at 36, for kind 2 they are at 0 and 4.
    if (HasValues(nFileType)) {
        std::memcpy(prefix.first, p, 16);
        std::memcpy(prefix.second, p + 16, 16);
        p += 32;
    }
    if (HasBase(nFileType)) {
        prefix.nBaseGeneration = GetLE32(p);
        prefix.nBaseTime = GetLE32(p + 4);
    }
    return true;
}

std::vector<unsigned char> PackResumeExtra(int64_t nFileType, const ReplicationBlockPrefix& prefix)
{
    std::vector<unsigned char> extra;
    // The row has the base first, the other way round from the block. UnpackResumeExtra relies on
    // this order, and rows already stored would be misread if it changed.
    if (HasBase(nFileType)) {
        PutLE32(extra, prefix.nBaseGeneration);
        PutLE32(extra, prefix.nBaseTime);
    }
    if (HasValues(nFileType)) {
        extra.insert(extra.end(), prefix.first, prefix.first + 16);
        extra.insert(extra.end(), prefix.second, prefix.second + 16);
    }
    return extra;
}

void UnpackResumeExtra(int64_t nFileType, const std::vector<unsigned char>& extra, ReplicationBlockPrefix& prefix)
{
    prefix = ReplicationBlockPrefix();
    std::vector<unsigned char> bytes = extra;
    // Brings the copy to the length the fixed offsets below need; an empty extra thus unpacks to
    // zeros.
    bytes.resize(static_cast<size_t>(GrpBlockPrefixSize(nFileType)));
    const unsigned char* p = bytes.data();
    if (HasBase(nFileType)) {
        prefix.nBaseGeneration = GetLE32(p);
        prefix.nBaseTime = GetLE32(p + 4);
        p += 8;
    }
    if (HasValues(nFileType)) {
        std::memcpy(prefix.first, p, 16);
        std::memcpy(prefix.second, p + 16, 16);
    }
}

CReplicationResumeRow::CReplicationResumeRow(Clock clock, ResumeTempRemover removeTemp)
    : m_Clock(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })),
      m_RemoveTemp(removeTemp ? std::move(removeTemp) : ResumeTempRemover(&RemoveResumeTempFile))
{
    InitDataHeader(m_Header);
}

void CReplicationResumeRow::Reset(const ReplicationResumeIds& ids, int32_t nFileType, int64_t nStorageId,
                                  const std::string& sTempName)
{
    m_Row = ReplicationResumeRow();
    std::memcpy(m_Row.ids, ids, sizeof m_Row.ids);
    m_Row.nFileType = nFileType;
    m_Row.nStorageId = nStorageId;
    m_Row.sTempName = sTempName;
    m_Prefix = ReplicationBlockPrefix();
    InitDataHeader(m_Header);
    // Marks the file as having no row, so its first save inserts and a forget before that runs no
    // statement.
    m_nLastSave = 0;
}

bool CReplicationResumeRow::UpdateResumeRow(int nKind, CApiError& error)
{
    switch (nKind) {
    case kResumeSaveWhenDue:
        return Save(true, error);
    case kResumeSaveNow:
        return Save(false, error);
    case kResumeLoad:
        return Load(error);
    case kResumeForget:
        return m_nLastSave == 0 || DeleteReplicationResumeRow(m_Row.ids, error);
    default:
        return true;
    }
}

bool CReplicationResumeRow::Save(bool bWhenDue, CApiError& error)
{
    // Exactly 10485760 bytes are still too few, one more is enough. Having nothing to save counts
    // as success.
    if (m_Row.nWritten <= kResumeMinWritten)
        return true;
    const time_t nNow = m_Clock();
    // After a save at second 1000, a block at 1059 is passed over and one at 1060 saves. A save on
    // demand skips this test.
    if (bWhenDue && m_nLastSave != 0 && nNow - m_nLastSave < kResumeSaveInterval)
        return true;
    bool bSaved = false;
    if (m_nLastSave != 0) {
        bSaved = UpdateReplicationResumeRow(m_Row, error);
    } else {
        // Packed for the insert only, since an update leaves extra_data as it is.
        m_Row.extra = PackResumeExtra(m_Row.nFileType, m_Prefix);
        bSaved = InsertReplicationResumeRow(m_Row, m_RemoveTemp, error);
    }
    // After a failure the old time stays, so the next block tries again, still as an insert if no
    // save has succeeded yet.
    if (bSaved)
        m_nLastSave = nNow;
    return bSaved;
}

bool CReplicationResumeRow::Load(CApiError& error)
{
    // The select overwrites the kind with the row's, which is needed to unpack the extra data; the
    // file's own kind is put back afterwards.
    const int32_t nOwnType = m_Row.nFileType;
    bool bFound = false;
    if (!SelectReplicationResumeRow(m_Row, bFound, error)) {
        m_Row.nFileType = nOwnType;
        return false;
    }
    if (!bFound) {
        SetKeyError(error, kResumeErrorType, "QVERR_RESUME_FILE_NOEXIST");
        return false;
    }
    UnpackResumeExtra(m_Row.nFileType, m_Row.extra, m_Prefix);
    m_Row.nFileType = nOwnType;
    if (m_Row.ids[5] != kGrpTimePushFileId) {
        std::string sName;
        if (!ReadStoredFileName(m_Row.sTempName, m_Header, sName, error, nullptr))
            return false;
        // userValue: the temporary file's size on disk.
        if (m_Header.userValue < m_Row.nWritten) {
            // The file could not be cut to the recorded length. A file of exactly that length
            // passes.
            SetKeyError(error, kResumeErrorType, "QVERR_RESUME_FILE_TOO_SHORT");
            return false;
        }
    }
    // Set only when every check has passed. It counts as a save: the next one is an update and
    // falls due 60 seconds from now.
    m_nLastSave = m_Clock();
    return true;
}
