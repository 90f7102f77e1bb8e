// CopyLinkStub and TurnIntoLinkStub.
#include <algorithm>
#include <cstring>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "system/library/librarytask.h"
#include "system/library/linkstub.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"

namespace {

// Reads exactly nCount bytes; a short read without an error of the
// reader's own is "QVERR_DATA_COPY_SHORT_READ".
bool ReadExactly(QvDataReader& reader, void* pBuffer, int64_t nCount, CApiError& error)
{
    const int64_t nRead = storeditems::ReadAll(reader, pBuffer, nCount, error);
    if (nRead == nCount)
        return true;
    // With 10 bytes wanted and 7 read this sets the short-read error; a negative result with an
    // error number keeps the reader's own error.
    if (nRead >= 0 || error.m_nNumber == 0)
        extendfs::SetExtError(error, "QVERR_DATA_COPY_SHORT_READ");
    return false;
}

bool WriteCounted(extendfs::CStoredFileWriter& writer, const void* pData, int32_t nLength, int64_t& nWritten,
                  CApiError& error)
{
    if (!writer.Write(pData, nLength, error))
        return false;
    nWritten += nLength;
    return true;
}

}  // namespace

// The reader must stand right behind the header that was decoded into header. The stub is written
// as header, name and ACL, and the file data after them isn't copied.
bool CopyLinkStub(QvDataReader& reader, extendfs::CStoredFileWriter& writer, extendfs::CDataHeader& header,
                  unsigned char* pBuffer, int32_t nBufferSize, int64_t& nWritten, CApiError& error)
{
    nWritten = 0;
    // The second encryption's type and IV take the first slot, so on return header describes the
    // stub and no longer the file that was read.
    header.encryptionType = header.secondEncryptionType;
    std::memcpy(header.encryptIv, header.secondIv, sizeof header.encryptIv);
    // Remembered before the flag is forced to true: the reader still delivers the name in its
    // stored width, which decides how it is read below.
    const bool bWideName = header.nameIsUnicode;
    header.nameIsUnicode = true;
    const int nHeader = header.Encode(pBuffer, static_cast<unsigned>(nBufferSize), false);
    if (nHeader <= 0) {
        extendfs::SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", extendfs::MaxDataHeaderSize());
        return false;
    }
    if (!WriteCounted(writer, pBuffer, nHeader, nWritten, error))
        return false;

    // nameLength counts characters, not bytes, so the buffer holds two bytes for each.
    const size_t nUnits = header.nameLength;
    std::vector<unsigned char> name(2 * nUnits);
    if (bWideName) {
        if (!ReadExactly(reader, name.data(), static_cast<int64_t>(name.size()), error))
            return false;
    } else {
        // One UTF-16 unit per byte, read into the upper half and widened
        // from the front.
        if (!ReadExactly(reader, name.data() + nUnits, static_cast<int64_t>(nUnits), error))
            return false;
        // For "AB" the buffer starts as ? ? 41 42 and ends as 41 00 42 00. The write position 2n+1
        // never passes the read position nUnits+n, so no byte is overwritten before it is read.
        for (size_t n = 0; n < nUnits; ++n) {
            name[2 * n] = name[nUnits + n];
            name[2 * n + 1] = 0;
        }
    }
    if (!name.empty() && !WriteCounted(writer, name.data(), static_cast<int32_t>(name.size()), nWritten, error))
        return false;

    // An ACL of 300000 bytes goes through a buffer of 131072 in portions of 131072, 131072 and
    // 37856; a length of 0 skips the loop.
    for (uint64_t nLeft = header.aclLength; nLeft > 0;) {
        const auto nPortion = static_cast<int32_t>(std::min<uint64_t>(nLeft, static_cast<uint64_t>(nBufferSize)));
        if (!ReadExactly(reader, pBuffer, nPortion, error) ||
            !WriteCounted(writer, pBuffer, nPortion, nWritten, error))
            return false;
        nLeft -= static_cast<uint64_t>(nPortion);
    }
    return true;
}

// Works in place, unlike CopyLinkStub: the header is patched and the file then cut behind its name
// and ACL.
bool TurnIntoLinkStub(const std::string& sPath, int64_t nPublicId, int64_t nLibraryBit, CApiError& error)
{
    extendfs::CDataHeader header;
    if (!LoadFileHeaderByPath(sPath, header, error, 0, nullptr))
        return false;
    const auto nFlags =
        static_cast<uint32_t>((header.fileFlags & ~static_cast<uint64_t>(kHeaderLibMask)) |
                              static_cast<uint64_t>(nLibraryBit));
    // The link id is set before the library bit that makes it count, and both before the cut, so a
    // failure up to here leaves the file's data in place.
    if (!SetHeaderLinkId(sPath, static_cast<int32_t>(nPublicId), header.backupTime, error) ||
        !SetHeaderFlags(sPath, nFlags, header.backupTime, error))
        return false;
    const int64_t nName = header.nameIsUnicode ? 2 * int64_t{header.nameLength} : int64_t{header.nameLength};
    // The name isn't widened here, so its stored width counts: a 200-byte header, a 100-byte ACL
    // and a Unicode name of 12 characters leave 324 bytes.
    const int64_t nStub = int64_t{extendfs::DataHeaderSize(header)} + static_cast<int64_t>(header.aclLength) + nName;
    if (!g_sPathManager.GetExtendFS()->TruncateFile(sPath.c_str(), nStub, error))
        return storeditems::FailWithPath(error, sPath);
    return true;
}
