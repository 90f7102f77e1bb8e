/*
 * Tells whether a stored generation is a master by opening its file and testing one flag of the
 * data header. The path manager supplies both the path and the file system, and ReadMarkHeader
 * reads just as much as the decoder asks for. A failure on the way ends as false and its error is
 * dropped, so callers cannot tell an unreadable file from an unmarked one.
 */
#include "vuv/generationmark.h"

#include <string>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storedheader.h"
#include "ombrixapi/apierror.h"

namespace {

// Reads and decodes the data header at the reader's position.  False on a
// read failure, a short file or a header the decoder refuses.
bool ReadMarkHeader(QvDataReader& reader, extendfs::CDataHeader& header, CApiError& error)
{
    // Sized for the largest header, which also bounds how far the loop below can read.
    std::vector<unsigned char> bytes(extendfs::MaxDataHeaderSize());
    unsigned nHeld = 0;
    // The decoder asks for the bytes it still misses (a negative count);
    // nothing decodes from fewer than the shortest header.
    int nDecoded = -static_cast<int>(extendfs::kDataHeaderShortest);
    while (nDecoded < 0) {
        const unsigned nWanted = static_cast<unsigned>(-nDecoded);
        // Checked before the read, since Read writes straight into the buffer behind the bytes
        // already held.
        if (nHeld + nWanted > bytes.size())
            return false;
        const int32_t nRead = reader.Read(bytes.data() + nHeld, static_cast<int32_t>(nWanted), error);
        if (nRead != static_cast<int32_t>(nWanted))
            return false;
        nHeld += nWanted;
        // The decoder is given all bytes held so far, not only the new ones. A result of -8 makes
        // the loop fetch 8 more, 0 ends it as a refusal and a positive value as success.
        nDecoded = extendfs::DecodeDataHeader(header, bytes.data(), nHeld, error);
    }
    return nDecoded > 0;
}

}  // namespace

bool ReadGenerationMark(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                        int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    std::string sPath;
    pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                           nGeneration);
    CApiError error;
    extendfs::ExtendBinaryFile* pFile = pathManager.GetExtendFS()->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
        extendfs::g_DefaultScanModeInfo);
    if (pFile == nullptr)
        return false;
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    const bool bRead = ReadMarkHeader(*pFile, header, error);
    // Released on both outcomes; the flags below count only when the header was decoded.
    pFile->Release();
    return bRead && (header.fileFlags & extendfs::kFileFlagMasterDelta) != 0;
}

bool ReadGenerationMark(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                        int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    return ReadGenerationMark(g_sPathManager, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                              nGeneration);
}
