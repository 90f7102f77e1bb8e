/*
 * Reads one stored generation from its start and then, for deltas and masters, from its end, and
 * tells a usable one from one that is proven invalid or worth another try. getFileInfo wraps the
 * caller's reader in a CReadWatch and hands it to ReadGeneration, which decodes the header,
 * corrects contradictory sizes and flags in memory, checks the name and fills the info.
 * ReadDeltaInformation then finds the delta header from the end of the file and feeds the block
 * index to m_Index. The first failure ends the read, and what the watch saw can still turn that
 * failure into a retry.
 */
#include "activity/healing/healingread.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "activity/healing/healingreadwatch.h"
#include "extendfs/announceddata.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/headerreaders.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/unicodeconv.h"

namespace healing {

int64_t ReadUpTo(QvDataReader& reader, void* pBuffer, int64_t nCount, CApiError& error)
{
    auto* p = static_cast<unsigned char*>(pBuffer);
    int64_t nDone = 0;
    while (nDone < nCount) {
        // Read may deliver less than asked, so the remainder is asked for again. Its length is an
        // int32_t, hence the cap on one request: 3 GB take at least two rounds.
        const int32_t n = reader.Read(p + nDone, static_cast<int32_t>(std::min<int64_t>(nCount - nDone, INT32_MAX)),
                                      error);
        if (n < 0)
            return -1;
        // Nothing delivered ends the loop, which would otherwise spin at the end of the data; the
        // caller recognises the short count.
        if (n == 0)
            break;
        nDone += n;
    }
    return nDone;
}

}  // namespace healing

namespace {

// First size of the work buffer. ReadGeneration grows it for longer names: 65535 units need 65535
// x 2 + 2 = 131072 bytes.
constexpr size_t kNameBuffer = 8192;
constexpr int32_t kIndexChunk = 32768;

using healing::CReadWatch;
using healing::ReadUpTo;

// The note is taken by value, so the path is appended to a copy and the caller's error stays as it
// was.
void Note(CApiErrorHolder* pHolder, CApiError note, const std::string& sPath)
{
    note.AddErrorText(sPath.c_str());
    if (pHolder != nullptr)
        pHolder->AddError(note);
}

template <typename... Args>
void NoteKey(CApiErrorHolder* pHolder, int32_t nType, const std::string& sPath, const char* pszKey,
             const Args&... args)
{
    CApiError note;
    SetKeyError(note, nType, pszKey, args...);
    Note(pHolder, note, sPath);
}

// Grows the buffer to hold nSize bytes (it never shrinks); false with the
// memory error and the retry flag when the memory cannot be had.
bool GrowBuffer(std::vector<char>& buffer, size_t nSize, bool& bRetry, CApiError& error)
{
    if (buffer.size() >= nSize)
        return true;
    try {
        buffer.resize(nSize);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, 0x301, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nSize));
        bRetry = true;
        return false;
    }
    return true;
}

// The key into the error unless the failed read set one of its own.
void FailRead(CApiError& error, int64_t nRead, const char* pszKey)
{
    // A short read carries no error of its own and takes the key. A failed read (negative) keeps
    // the reader's error, which names the real cause, unless the reader left the number at 0.
    if (nRead >= 0 || error.m_nNumber == 0)
        SetKeyError(error, 0x301, pszKey);
}

// Works backwards from the end of the file, where the parts stand in this order: delta header,
// block index, size word, optional 16-byte trailer. The size word covers what lies between the
// start of the delta header and the word itself.
bool ReadDeltaInformation(CReadWatch& reader, const extendfs::CDataHeader& header, int64_t nCheckLevel,
                          std::vector<char>& buffer, HealingGenInfo& info, bool& bRetry,
                          CApiErrorHolder* pHolder, CApiError& error)
{
    const int64_t nWidth = header.deltaHeaderKind == 2 ? 8 : 4;
    const int64_t nTrailer = (info.m_nFlags & HDR_TRAILER) != 0 ? 16 : 0;
    const int64_t nSize = reader.GetSize();
    // A failed seek proves damage only when the file is too short to hold the size word and the
    // trailer. On a longer file the place exists, so the failure may pass.
    if (!reader.Seek(-(nWidth + nTrailer), 2, error)) {
        bRetry = nSize >= nWidth + nTrailer;
        return false;
    }
    unsigned char word[8] = {};
    int64_t nRead = ReadUpTo(reader, word, nWidth, error);
    if (nRead != nWidth) {
        FailRead(error, nRead, "QVERR_SHORT_DELTA_BLOCK_SIZE");
        return false;
    }
    uint64_t nUnsigned = 0;
    // The word is stored with its lowest byte first, so it is put together from the last byte
    // down: 10 02 00 00 (hex) gives 0x210 = 528.
    for (int64_t i = nWidth - 1; i >= 0; --i)
        nUnsigned = nUnsigned << 8 | word[i];
    const auto nInfoSize = static_cast<int64_t>(nUnsigned);
    // An 8-byte word with its top bit set becomes negative in the cast and is refused here, as is
    // a size beyond the whole file.
    if (nInfoSize < 0 || nInfoSize > nSize) {
        SetKeyError(error, 0x301, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE", nInfoSize);
        return false;
    }
    // With an 8-byte word, a trailer and an info size of 1000, the delta header starts 8 + 16 +
    // 1000 = 1024 bytes before the end. The sum can still exceed the file although the info size
    // alone did not: 998 + 4 in a file of 1000 bytes. A seek that fails then sets no retry.
    const int64_t nFromEnd = nWidth + nTrailer + nInfoSize;
    if (!reader.Seek(-nFromEnd, 2, error)) {
        bRetry = nSize >= nFromEnd;
        return false;
    }

    const int nKind = header.deltaHeaderKind;
    const unsigned nHeaderSize = extendfs::DeltaHeaderSize(nKind);
    unsigned char bytes[40] = {};
    nRead = ReadUpTo(reader, bytes, nHeaderSize, error);
    if (nRead != static_cast<int64_t>(nHeaderSize)) {
        FailRead(error, nRead, "QVERR_SHORT_DELTA_HEADER");
        return false;
    }
    extendfs::CDeltaHeader delta;
    CApiError decodeError;
    if (extendfs::DecodeDeltaHeader(delta, bytes, nHeaderSize, nKind, decodeError) <= 0) {
        if (decodeError.m_nNumber != 0)
            error = decodeError;
        else
            SetKeyError(error, 0x301, "RODOZIRIZ_INVALID_DELTA_HEADER");
        return false;
    }
    info.m_nPrevGenId = delta.previousId;
    info.m_nBlockCount = delta.firstTableCount;
    info.m_nDeltaBlocks = delta.secondTableCount;
    info.m_nDataOffset = delta.dataOffset;
    if (!delta.hasPreviousBackupTime) {
        info.m_nPrevBackupTime = 0;
        NoteKey(pHolder, 0x101, info.m_sPath, "RODOZIRIZ_NO_PREVIOUS_BACKUP_TIME");
    } else {
        info.m_nPrevBackupTime = delta.previousBackupTime;
    }
    // The previous id, the counts and the data offset are filled by now; check level 1 needs no
    // more, and m_Index stays as Reset left it.
    if (nCheckLevel == 1)
        return true;

    info.m_Index.Reset();
    info.m_Index.m_bChecksumsPresent = true;
    // The length handed over runs from behind the delta header to the end of the file, so it
    // includes the size word and the trailer.
    if (!info.m_Index.BeginRead(delta.formatVersion != 0, delta.firstTableCount, delta.secondTableCount,
                                header.compressionType != 0, nFromEnd - static_cast<int64_t>(nHeaderSize),
                                error))
        return false;
    if (!GrowBuffer(buffer, kIndexChunk, bRetry, error))
        return false;
    for (;;) {
        const int32_t nGot = reader.Read(buffer.data(), kIndexChunk, error);
        // The file ended, or a read failed, while the index still wanted data. Whether this may
        // pass is left to the watch in getFileInfo.
        if (nGot < 1) {
            FailRead(error, nGot, "QVERR_SHORT_DELTA_IDEXES");
            return false;
        }
        const int64_t nTaken = info.m_Index.Feed(buffer.data(), nGot, error);
        if (nTaken < 0)
            return false;
        // The last chunk can reach past the index into the size word and trailer. Feed taking less
        // than it was given, or falling idle, therefore means the index is complete.
        if (nTaken < nGot || info.m_Index.GetState() == CReconstructInfo::kIdle)
            return true;
    }
}

// The reader must stand at the start of the generation: header and name are read in sequence
// without a seek, and the length check further down relies on the position right behind the name.
bool ReadGeneration(CReadWatch& reader, const std::string& sPath, int64_t nCheckLevel, bool bWindowsClient,
                    HealingGenInfo& info, bool& bRetry, CApiErrorHolder* pHolder, CApiError& error,
                    std::vector<char>& buffer)
{
    if (!GrowBuffer(buffer, kNameBuffer, bRetry, error))
        return false;

    extendfs::CDataHeader header;
    if (!extendfs::ReadFileHeaderFromReader(reader, header, error)) {
        if (error.Category() != 1)
            bRetry = true;
        return false;
    }
    // Known from here on, also when a later check fails: the caller takes
    // the stream of a generation it removes off the protected size.
    info.m_nStreamSize = static_cast<int64_t>(header.streamSize);
    if (header.nameLength == 0) {
        SetKeyError(error, 0x301, "QVERR_INVALID_HEADER_EMPTY_NAME");
        return false;
    }
    if (header.backupTime < 1) {
        SetKeyError(error, 0x301, "QVERR_INVALID_HEADER_INVALID_BAKTIME");
        return false;
    }
    info.m_sPath = sPath;

    auto nStreamSize = static_cast<int64_t>(header.streamSize);
    auto nFileSize = static_cast<int64_t>(header.fileSize);
    const auto nAcl = static_cast<int64_t>(header.aclLength);
    // Outside the two exceptions tested here, a stream shorter than its file is a contradiction,
    // and the ACL length decides which number gives way. With a file size of 1000 and an ACL of
    // 50, a stream of 30 cannot even hold the ACL and becomes 1050; a stream of 900 is believed,
    // and the file size becomes 850.
    if (nStreamSize < nFileSize && (header.fileAttributes & 0x200) == 0 &&
        !(header.fileAttributes == 0 && nAcl != 0)) {
        if (nStreamSize < nAcl) {
            const int64_t nNew = nFileSize + nAcl;
            NoteKey(pHolder, 0x101, sPath, "QVERR_CHANGED_STREAM_SIZE", nStreamSize, nNew);
            nStreamSize = nNew;
        } else {
            const int64_t nNew = nStreamSize - nAcl;
            NoteKey(pHolder, 0x101, sPath, "QVERR_CHANGED_FILE_SIZE", nFileSize, nNew);
            nFileSize = nNew;
        }
        info.m_nMarks |= GEN_SIZES_CHANGED;
        // Stored at once, so that a failure in a later check reports the corrected stream size.
        info.m_nStreamSize = nStreamSize;
    }

    uint64_t nFlags = header.fileFlags;
    const int64_t nNameBytes = static_cast<int64_t>(header.nameLength) << (header.nameIsUnicode ? 1 : 0);
    if ((nFlags & HDR_DELTA_OR_MASTER) != 0 && (nFlags & HDR_LIB_ANY) != 0) {
        NoteKey(pHolder, 0x201, sPath, "QVERR_INVALID_HEADER_DELTA_AND_LIB");
        // A generation cannot be both a delta or master and a library link, so its size decides.
        // With an ACL of 100 bytes and a name of 40, a file above 100 + 40 + 96 = 236 bytes holds
        // data of its own and loses the library flags; one of 236 or less loses the delta flags.
        if (nAcl + nNameBytes + 96 < reader.GetSize()) {
            nFlags &= ~HDR_LIB_ANY;
            NoteKey(pHolder, 0x101, sPath, "QVERR_REMOVE_LIBFLAG");
        } else {
            nFlags &= ~HDR_DELTA_OR_MASTER;
            NoteKey(pHolder, 0x101, sPath, "QVERR_FIX_LIBFLAG");
        }
        info.m_nMarks |= GEN_FLAGS_CHANGED;
    }
    // Tested after the correction above, so a generation that just lost its library flags is not
    // refused for its link id.
    if ((nFlags & HDR_LIB_ANY) != 0 && header.libraryLinkId < 1) {
        SetKeyError(error, 0x301, "QVERR_INVALID_LIB_LINK_NEGATIVE");
        return false;
    }

    // The name: a UTF-16 name of up to 65535 units needs more than the
    // usual buffer; the zeroed room behind a byte name lets the checks
    // below read it as UTF-16 as well.
    const size_t nRoom = static_cast<size_t>(header.nameLength) * 2 + 2;
    if (!GrowBuffer(buffer, nRoom, bRetry, error))
        return false;
    std::memset(buffer.data(), 0, nRoom);
    const int64_t nRead = ReadUpTo(reader, buffer.data(), nNameBytes, error);
    if (nRead != nNameBytes) {
        FailRead(error, nRead, "QVERR_SHORT_FILE_NAME_READ");
        return false;
    }
    const int nUnits = header.nameLength;
    const int nUnitSize = header.nameIsUnicode ? 2 : 1;
    bool bInnerZero = false;
    for (int i = 0; i < nUnits && !bInnerZero; ++i) {
        const char* p = buffer.data() + static_cast<size_t>(i) * static_cast<size_t>(nUnitSize);
        // A UTF-16 unit is zero only when both its bytes are: 41 00 is a letter, 00 00 is a zero
        // unit. A zero in the last counted unit is found too.
        bInnerZero = p[0] == 0 && (nUnitSize == 1 || p[1] == 0);
    }
    std::string sName;
    if (header.nameIsUnicode)
        unicode2str(buffer.data(), sName, nUnits, true);
    else
        sName.assign(buffer.data(), static_cast<size_t>(nUnits));
    if (bInnerZero) {
        bool bAccepted = false;
        // For other clients the bytes get a second reading as UTF-16, and the name passes when
        // that yields exactly one byte per counted unit. The converted text serves this test only;
        // sName keeps the first reading.
        if (!bWindowsClient) {
            std::string sConverted;
            unicode2str(buffer.data(), sConverted, nUnits, true);
            bAccepted = sConverted.size() == static_cast<size_t>(nUnits);
        }
        if (!bAccepted) {
            SetKeyError(error, 0x301, "QVERR_INVALID_HEADER_SHORTER_NAME");
            return false;
        }
    }

    // Plain data (no delta, no library link) that ends before the length its
    // header announces is proven damage: nothing it still holds is the
    // whole file, and no later read makes it longer.
    if ((nFlags & (HDR_DELTA_OR_MASTER | HDR_LIB_ANY)) == 0) {
        const int64_t nSignature = (nFlags & HDR_TRAILER) != 0 ? 16 : 0;
        // What is left for the data: in a file of 2000 bytes, with the reader at 200 behind the
        // name, an ACL of 50 and a trailer, that is 2000 - 200 - 50 - 16 = 1734.
        const int64_t nStored = reader.GetSize() - reader.GetPosition() - nAcl - nSignature;
        if (!extendfs::CheckStoredDataLength(header, nStored, std::string(), error))
            return false;
    }

    // Filled after the checks on header, name and length. The delta part can still fail below, so
    // these fields count only when the call returns true.
    info.m_nBackupTime = header.backupTime;
    info.m_nFlags = nFlags;
    info.m_nLinkId = header.libraryLinkId;
    info.m_nStreamSize = nStreamSize;
    info.m_sName = sName;
    info.m_nFileSize = nFileSize;
    info.m_nDiskSize = reader.GetSize();
    std::copy(std::begin(header.encryptIv), std::end(header.encryptIv), info.m_IV);
    if ((nFlags & HDR_DELTA_OR_MASTER) == 0)
        return true;
    return ReadDeltaInformation(reader, header, nCheckLevel, buffer, info, bRetry, pHolder, error);
}

}  // namespace

bool getFileInfo(QvDataReader& reader, const std::string& sPath, int64_t nCheckLevel, bool bWindowsClient,
                 HealingGenInfo& info, bool& bRetry, CApiErrorHolder* pHolder, CApiError& error)
{
    std::vector<char> work;
    return getFileInfo(reader, sPath, nCheckLevel, bWindowsClient, info, bRetry, pHolder, error, work);
}

bool getFileInfo(QvDataReader& reader, const std::string& sPath, int64_t nCheckLevel, bool bWindowsClient,
                 HealingGenInfo& info, bool& bRetry, CApiErrorHolder* pHolder, CApiError& error,
                 std::vector<char>& work)
{
    // Clears what an earlier generation left in info, so that a header that does not decode leaves
    // no stream size behind.
    info.Reset();
    bRetry = false;
    CReadWatch watch(reader);
    if (ReadGeneration(watch, sPath, nCheckLevel, bWindowsClient, info, bRetry, pHolder, error, work))
        return true;
    // Overrides a failure that looked like proof. A read that delivers nothing at position 300 of
    // a 5000-byte file ends as a short name, yet the bytes may be there next time, so the
    // generation must be kept.
    if (watch.SawPassingFailure())
        bRetry = true;
    return false;
}
