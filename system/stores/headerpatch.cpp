/*
 * Changes header fields of stored files in place, on disk or in a memory copy. The new bytes are
 * complete in a buffer before the first byte of the target changes, so a failed check leaves the
 * target as it was. Single fields go through PatchFileHeaderField, whole headers through
 * RewriteFileHeader and RewriteHeaderBytes. The delta link has a file form and a memory form; both
 * get their checks and bytes from EncodeDeltaPreviousLink, which writes nothing itself. After a
 * write the file is closed explicitly, so that a failing close is reported; on other exits FilePtr
 * does the closing.
 */
#include "system/stores/headerpatch.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/headerreaders.h"
#include "system/stores/deltatail.h"
#include "system/stores/storedrecordio.h"
#include "util/localdate.h"

namespace storeditems {

// The difference is signed, so one subtraction covers both directions: stored 10000 against
// expected 13600 gives -3600 and matches, while 13599 or 17200 (two hours) does not.
bool BackupTimeMatches(int64_t nStored, int64_t nExpected)
{
    const int64_t nDifference = nStored - nExpected;
    return nDifference == 0 || nDifference == 3600 || nDifference == -3600;
}

}  // namespace storeditems

using storeditems::FailWithPath;

namespace {

// The stored file open for reading and writing; the reference is released
// (and the file closed) when the pointer ends.
struct FileRelease {
    // unique_ptr calls this for non-null pointers only, so a failed open needs no check here.
    void operator()(extendfs::ExtendBinaryFile* pFile) const { pFile->Release(); }
};
using FilePtr = std::unique_ptr<extendfs::ExtendBinaryFile, FileRelease>;

// "RODOZIRIZ_FILE_INCONSISTENT_ERR" with the two times as local date-times.
void SetTimeMismatch(CApiError& error, int64_t nStored, int64_t nExpected)
{
    extendfs::SetExtError(error, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
    // Stored time first, expected second: the order is part of the error's texts, and callers
    // append further texts, such as the path, after these two.
    for (const int64_t nTime : {nStored, nExpected}) {
        std::string sText;
        FormatLocalizedDate(sText, nTime, DATE_STYLE_DATETIME);
        error.AddErrorText(sText.c_str());
    }
}

// Writes and closes; the close is part of the write (its data may still be
// buffered).
bool WriteAndClose(extendfs::ExtendBinaryFile& file, int64_t nOffset, int nWhence, const void* pBytes, int32_t nCount,
             CApiError& error)
{
    // The chain stops at the first failure, so the error describes the step that failed. When seek
    // or write fails, Close is not reached and the caller's FilePtr lets go of the file.
    return file.Seek(nOffset, nWhence, error) && file.Write(pBytes, nCount, error) && file.Close(error);
}

// Shifts instead of a memory copy make the result independent of the machine's byte order.
// nOffset0 is the field's place in a kind 0 header; in the longer kinds it lies 3 bytes further
// on. The link id 0x01020304 is written as 04 03 02 01, at 52 or at 55.
template <typename T>
bool PatchLittleEndian(const std::string& sPath, T nValue, int64_t nExpected, int64_t nOffset0, CApiError& error)
{
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>((static_cast<uint64_t>(nValue) >> (8 * i)) & 0xFF);
    return PatchFileHeaderField(sPath, nExpected, bytes, static_cast<int32_t>(sizeof(T)), nOffset0, nOffset0 + 3,
                                error);
}

}  // namespace

// The offsets come from the caller and are not checked against the header's size; nCount bytes
// from the chosen offset must lie within the header.
bool PatchFileHeaderField(const std::string& sPath, int64_t nExpectedBackupTime, const void* pBytes,
                          int32_t nCount, int64_t nOffsetKind0, int64_t nOffsetKinds1To3, CApiError& error)
{
    FilePtr pFile(storeditems::OpenStoredFile(sPath, storeditems::kOpenReadWrite, error));
    if (!pFile)
        return false;
    extendfs::CDataHeader header;
    int nKind = 0;
    if (!extendfs::ReadFileHeaderFromReaderEx(*pFile, header, nKind, error))
        return FailWithPath(error, sPath);
    // An expected time of 0 turns the generation check off, so a caller that passes an unset time
    // patches whatever generation the file holds.
    if (nExpectedBackupTime != 0 && !storeditems::BackupTimeMatches(header.backupTime, nExpectedBackupTime)) {
        SetTimeMismatch(error, header.backupTime, nExpectedBackupTime);
        return FailWithPath(error, sPath);
    }
    // The kind is known only after the header has been read, which is why callers hand in both
    // offsets.
    const int64_t nOffset = nKind == 0 ? nOffsetKind0 : nOffsetKinds1To3;
    if (!WriteAndClose(*pFile, nOffset, 0, pBytes, nCount, error))
        return FailWithPath(error, sPath);
    return true;
}

// The cast keeps the bit pattern of a negative id: -1 is stored as FF FF FF FF.
bool SetHeaderLinkId(const std::string& sPath, int32_t nLinkId, int64_t nExpectedBackupTime, CApiError& error)
{
    return PatchLittleEndian<uint32_t>(sPath, static_cast<uint32_t>(nLinkId), nExpectedBackupTime, 52, error);
}

// Replaces the whole 32-bit value and merges nothing: flags that are to remain must be part of
// nFlags.
bool SetHeaderFlags(const std::string& sPath, uint32_t nFlags, int64_t nExpectedBackupTime, CApiError& error)
{
    return PatchLittleEndian<uint32_t>(sPath, nFlags, nExpectedBackupTime, 8, error);
}

// Covers bytes 32 to 39 (35 to 42 in the longer headers), directly before the second size; a wider
// write would run into that field.
bool SetHeaderFirstSize(const std::string& sPath, int64_t nValue, int64_t nExpectedBackupTime, CApiError& error)
{
    return PatchLittleEndian<uint64_t>(sPath, static_cast<uint64_t>(nValue), nExpectedBackupTime, 32, error);
}

bool SetHeaderSecondSize(const std::string& sPath, int64_t nValue, int64_t nExpectedBackupTime, CApiError& error)
{
    return PatchLittleEndian<uint64_t>(sPath, static_cast<uint64_t>(nValue), nExpectedBackupTime, 40, error);
}

namespace {

// The new delta header of a delta or master generation, encoded but not
// yet written: the id always, the base's backup time when pNewTime is given
// and the kind holds one.  nWritten is 0 for a file without delta bits
// (nothing to write); else the bytes go nFromEnd bytes before the end of
// the file.
struct DeltaLinkPatch {
    unsigned char bytes[40] = {};
    int nWritten = 0;
    int64_t nFromEnd = 0;
};

// Leaves patch.nWritten at 0 and returns true for a file without delta bits, so callers must test
// nWritten before they write. It works on any QvDataReader, which lets the file and the memory
// form share it.
bool EncodeDeltaPreviousLink(QvDataReader& reader, int64_t nPreviousId, int64_t nExpectedPreviousBackupTime,
                             const int64_t* pNewTime, DeltaLinkPatch& patch, CApiError& error)
{
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    extendfs::InitDataHeader(header);
    extendfs::InitDeltaHeader(delta);
    if (!extendfs::ReadFileHeaderFromReader(reader, header, error))
        return false;
    if ((header.fileFlags & extendfs::kFileFlagsDelta) == 0)
        return true;

    if (!storeditems::ReadDeltaTail(reader, header, delta, patch.nFromEnd, error, true))
        return false;
    // A delta header without a previous backup time has nothing to compare, so there the id is
    // replaced without a check of the generation.
    if (delta.hasPreviousBackupTime &&
        !storeditems::BackupTimeMatches(delta.previousBackupTime, nExpectedPreviousBackupTime)) {
        SetTimeMismatch(error, delta.previousBackupTime, nExpectedPreviousBackupTime);
        error.AddErrorText("PreviousID");
        return false;
    }

    // From here on only the decoded copy changes. Without pNewTime the stored time is encoded
    // again as it was read, even when it differs from the expected one by 3600.
    delta.previousId = nPreviousId;
    if (pNewTime != nullptr && delta.hasPreviousBackupTime)
        delta.previousBackupTime = *pNewTime;
    // Kind 1 writes its first 20 bytes and keeps the rest of its 36.
    const int nWritten = delta.Encode(patch.bytes, sizeof(patch.bytes), header.deltaHeaderKind);
    if (nWritten <= 0) {
        extendfs::SetExtError(error, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
        return false;
    }
    patch.nWritten = nWritten;
    return true;
}

bool PatchDeltaPreviousLink(const std::string& sPath, int64_t nPreviousId, int64_t nExpectedPreviousBackupTime,
                            const int64_t* pNewTime, CApiError& error)
{
    FilePtr pFile(storeditems::OpenStoredFile(sPath, storeditems::kOpenReadWrite, error));
    if (!pFile)
        return false;
    DeltaLinkPatch patch;
    if (!EncodeDeltaPreviousLink(*pFile, nPreviousId, nExpectedPreviousBackupTime, pNewTime, patch, error))
        return FailWithPath(error, sPath);
    if (patch.nWritten == 0)
        return true;
    // Whence 2 counts from the end of the file: with nFromEnd 36 the write starts 36 bytes before
    // the end. The delta header is a tail, so its place does not depend on the size of the data
    // before it.
    if (!WriteAndClose(*pFile, -patch.nFromEnd, 2, patch.bytes, patch.nWritten, error))
        return FailWithPath(error, sPath);
    return true;
}

bool PatchDeltaPreviousLinkBytes(unsigned char* pBytes, size_t nLength, int64_t nPreviousId,
                                 int64_t nExpectedPreviousBackupTime, const int64_t* pNewTime, bool& bChanged,
                                 CApiError& error)
{
    bChanged = false;
    // The reader takes its length as int32_t; a larger nLength would be cut by the cast below.
    if (nLength > static_cast<size_t>(INT32_MAX)) {
        extendfs::SetExtError(error, "QVERR_INVALID_DATA_LEN");
        error.AddErrorText(std::to_string(nLength).c_str());
        return false;
    }
    // Read from a copy, so that the bytes change only once all is known.
    QvBufferReader reader(pBytes, static_cast<int32_t>(nLength));
    DeltaLinkPatch patch;
    if (!EncodeDeltaPreviousLink(reader, nPreviousId, nExpectedPreviousBackupTime, pNewTime, patch, error))
        return false;
    if (patch.nWritten == 0)
        return true;
    // The write must stay inside the buffer: nFromEnd below nWritten would run past its end, and
    // nFromEnd above nLength would start before it. With nLength 1000, nFromEnd 36 and nWritten
    // 20, bytes 964 to 983 are replaced and the last 16 stay.
    if (patch.nFromEnd < patch.nWritten || patch.nFromEnd > static_cast<int64_t>(nLength)) {
        extendfs::SetExtError(error, "RODOZIRIZ_INVALID_DELTA_HEADER");
        return false;
    }
    std::copy(patch.bytes, patch.bytes + patch.nWritten, pBytes + (nLength - static_cast<size_t>(patch.nFromEnd)));
    bChanged = true;
    return true;
}

}  // namespace

bool SetDeltaPreviousId(const std::string& sPath, int64_t nPreviousId, int64_t nExpectedPreviousBackupTime,
                        CApiError& error)
{
    return PatchDeltaPreviousLink(sPath, nPreviousId, nExpectedPreviousBackupTime, nullptr, error);
}

// Writes to the file, like SetDeltaPreviousId. Where the header carries a time, a later call must
// expect nPreviousBackupTime, because the old time is no longer stored.
bool ReadDeltaChainLink(const std::string& sPath, int64_t nPreviousId, int64_t nExpectedPreviousBackupTime,
                        int64_t nPreviousBackupTime, CApiError& error)
{
    return PatchDeltaPreviousLink(sPath, nPreviousId, nExpectedPreviousBackupTime, &nPreviousBackupTime, error);
}

bool SetDeltaPreviousIdBytes(unsigned char* pBytes, size_t nLength, int64_t nPreviousId,
                             int64_t nExpectedPreviousBackupTime, bool& bChanged, CApiError& error)
{
    return PatchDeltaPreviousLinkBytes(pBytes, nLength, nPreviousId, nExpectedPreviousBackupTime, nullptr, bChanged,
                                       error);
}

bool SetDeltaPreviousLinkBytes(unsigned char* pBytes, size_t nLength, int64_t nPreviousId,
                               int64_t nExpectedPreviousBackupTime, int64_t nPreviousBackupTime, bool& bChanged,
                               CApiError& error)
{
    return PatchDeltaPreviousLinkBytes(pBytes, nLength, nPreviousId, nExpectedPreviousBackupTime,
                                       &nPreviousBackupTime, bChanged, error);
}

// Compares no backup time itself. The edit sees the decoded header and can refuse by returning
// false, which the caller gets back as success.
bool RewriteFileHeader(const std::string& sPath, const DataHeaderEdit& edit, CApiError& error)
{
    FilePtr pFile(storeditems::OpenStoredFile(sPath, storeditems::kOpenReadWrite, error));
    if (!pFile)
        return false;
    extendfs::CDataHeader header;
    if (!extendfs::ReadFileHeaderFromReader(*pFile, header, error))
        return FailWithPath(error, sPath);
    // Taken before the edit runs, since the edit may change the fields that determine the size.
    const unsigned nStored = extendfs::DataHeaderSize(header);
    if (!edit(header))
        return true;
    unsigned char bytes[1024] = {};
    const int nWritten = header.Encode(bytes, sizeof(bytes), true);
    // The data follows the header directly, so the size must not change: a header grown by 3 bytes
    // would overwrite the first 3 bytes behind it, a shorter one would leave old bytes in between.
    if (nWritten <= 0 || static_cast<unsigned>(nWritten) != nStored) {
        extendfs::SetExtError(error, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
        return FailWithPath(error, sPath);
    }
    if (!WriteAndClose(*pFile, 0, 0, bytes, nWritten, error))
        return FailWithPath(error, sPath);
    return true;
}

bool RewriteHeaderBytes(unsigned char* pBytes, size_t nLength, const DataHeaderEdit& edit, bool& bChanged,
                        CApiError& error)
{
    bChanged = false;
    extendfs::CDataHeader header;
    // Limiting the length before the cast keeps a very large nLength from being cut to a small
    // unsigned value.
    const auto nAvailable = static_cast<unsigned>(std::min<size_t>(nLength, extendfs::MaxDataHeaderSize()));
    const int nSize = extendfs::DecodeDataHeader(header, pBytes, nAvailable, error);
    if (nSize <= 0) {
        // The decoder's own error is kept; the general key is set only when it left none.
        if (error.m_nNumber == 0)
            extendfs::SetExtError(error, "QVERR_SHORT_FILE_HEADER_READ");
        return false;
    }
    if (!edit(header))
        return true;
    unsigned char bytes[1024] = {};
    const int nWritten = header.Encode(bytes, sizeof(bytes), true);
    // nSize is above 0 here, so this one comparison also catches an encoder that failed with 0 or
    // a negative result.
    if (nWritten != nSize) {
        extendfs::SetExtError(error, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
        return false;
    }
    std::copy(bytes, bytes + nWritten, pBytes);
    bChanged = true;
    return true;
}
