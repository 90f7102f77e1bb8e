// CNativeArchiveActivity: one stored file turned into its native bytes and
// handed to the worker's sender.  The framings:
// - regular data, code 0: one cipher chain whose last decrypted byte is the
//   padding count (at most 16, within the data);
// - regular data, code 3: framed sub-blocks (byte 0: bit 7 stored, else
//   compressed with code 3, bits 0-6 the padding count; bytes 1-2 the
//   total length, head included, little-endian); one cut by a read is
//   carried into the next, one still incomplete at the end is a data error;
// - regular data, code 4: one unit of the block compressor, read whole;
// - regular data, other codes: one stream of that code;
// - delta data: each block decrypted from the IV afresh; codes 0 and 3 a
//   padded block (count byte first), code 4 framed sub-blocks that end
//   with the block, other codes a stream of their own.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "activity/archiving/native_archive_activity.h"
#include "activity/archiving/native_archive_worker.h"
#include "api/dataencryption.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/librarylink.h"
#include "system/stores/wholeunitread.h"
#include "util/unicodeconv.h"

namespace nativearchivetransfer {
namespace {

constexpr uint64_t kLibraryBits = 0xE0000;
constexpr uint64_t kDeltaBits = 0xC000;
constexpr uint64_t kTrailerFlag = 0x2000;
constexpr int64_t kTrailerBytes = 16;
constexpr int32_t kSubBlockHead = 3;
constexpr int32_t kMaxPadding = 16;

void Checkpoint(CApiError& error, int nPoint)
{
    AddCheckpointText(error, CNativeArchiveActivity::kSource, 100 + nPoint);
}

// Sub-block bytes left at the end of the data: a sub-block cut short.
void SetIncompleteSubBlock(CApiError& error, const char* pRest, int32_t nRest)
{
    const unsigned char* pHead = reinterpret_cast<const unsigned char*>(pRest);
    if (nRest >= kSubBlockHead)
        SetKeyError(error, CNativeArchiveActivity::kErrorType, "QVERR_INVALID_SUBBLOCK_LENGTH",
                    static_cast<int32_t>(pHead[1]) | (static_cast<int32_t>(pHead[2]) << 8), pHead[0] & 0x7F);
    else
        SetKeyError(error, CNativeArchiveActivity::kErrorType, "QVERR_INVALID_SUBBLOCK_LENGTH", nRest, 0);
}

}  // namespace
}  // namespace nativearchivetransfer

bool CNativeArchiveActivity::StopRequested(CApiError& error)
{
    if (!IsStopRequested())
        return false;
    SetKeyError(error, kErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    return true;
}

bool CNativeArchiveActivity::ProgressDue(SWorker& worker)
{
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    if (nNow == worker.nLastProgress)
        return false;
    worker.nLastProgress = nNow;
    return true;
}

bool CNativeArchiveActivity::StopOrReportRegular(SWorker& worker, const std::string& sPath, int64_t nPosition,
                                                 int64_t nDataEnd, CApiError& error)
{
    if (StopRequested(error))
        return true;
    if (ProgressDue(worker))
        SetStatusText(kMonitorKindStatus,
                      CTranslatedLocalizedString("QVERR_REGULAR_NATIVE_ARCHIVE_IN_PROGRESS", CFormattableData(nPosition),
                                                 CFormattableData(nDataEnd), CFormattableData(sPath)));
    return false;
}

bool CNativeArchiveActivity::ArchiveFile(SWorker& worker, const NativeArchiveWorkItem& item, const std::string& sPath,
                                         QvDataReaderRef*& pHolder, CApiError& error)
{
    if (pHolder == nullptr || pHolder->Get() == nullptr) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        nativearchivetransfer::Checkpoint(error, 1);
        return false;
    }
    extendfs::CDataHeader header;
    if (!pHolder->Get()->Seek(0, 0, error) || !extendfs::ReadFileHeaderFromReader(*pHolder->Get(), header, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, "QVERR_FAILED_GET_FILE_HEADER");
        nativearchivetransfer::Checkpoint(error, 2);
        return false;
    }
    const uint64_t nOwnFlags = header.fileFlags;
    const int64_t nOwnSize = static_cast<int64_t>(header.fileSize);
    const int64_t nStoredSize = pHolder->Get()->GetSize();
    int64_t nAfterHeader = pHolder->Get()->GetPosition();

    // The name.
    const int32_t nNameBytes = static_cast<int32_t>(header.nameLength) * (header.nameIsUnicode ? 2 : 1);
    std::vector<char> nameBytes(static_cast<size_t>(std::max(nNameBytes, 0)) + 2, 0);
    if (nNameBytes > 0 && pHolder->Get()->Read(nameBytes.data(), nNameBytes, error) != nNameBytes) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, "QVERR_SHORT_FILE_NAME_READ");
        nativearchivetransfer::Checkpoint(error, 3);
        return false;
    }
    std::string sName;
    if (header.nameIsUnicode)
        unicode2str(nameBytes.data(), sName, static_cast<int>(header.nameLength), true);
    else
        sName.assign(nameBytes.data(), std::strlen(nameBytes.data()));
    if (sName == ".")
        return true;
    if (item.pHeldNames && item.pHeldNames->count(sName) != 0) {
        CountArchivedFile(nOwnFlags, nOwnSize, nStoredSize, true);
        return true;
    }

    worker.sender.BeginFile(item.nArchiveDirId, sName);
    if ((header.fileFlags & nativearchivetransfer::kLibraryBits) != 0) {
        if (!FollowLibraryLink(pHolder, header, error)) {
            nativearchivetransfer::Checkpoint(error, 4);
            return false;
        }
        nAfterHeader = pHolder->Get()->GetPosition();
    }
    QvDataReader& reader = *pHolder->Get();
    if (!reader.Seek((header.fileFlags & nativearchivetransfer::kTrailerFlag) != 0 ? -nativearchivetransfer::kTrailerBytes : 0, 2, error)) {
        nativearchivetransfer::Checkpoint(error, 5);
        return false;
    }
    const int64_t nDataEnd = reader.GetPosition();
    bool bSent = false;
    if ((header.fileFlags & nativearchivetransfer::kDeltaBits) != 0) {
        bSent = ArchiveDeltaFile(worker, item, sPath, pHolder, header, error);
    } else {
        const int64_t nDataStart = nAfterHeader +
                                   static_cast<int64_t>(header.nameLength) * (header.nameIsUnicode ? 2 : 1) +
                                   static_cast<int64_t>(header.aclLength);
        bSent = ArchiveRegularFile(worker, sPath, pHolder, header, nDataStart, nDataEnd, error);
    }
    if (!bSent) {
        nativearchivetransfer::Checkpoint(error, 6);
        return false;
    }
    if (!worker.sender.FlushChunk(nativearchiveset::kChunkLast, error)) {
        nativearchivetransfer::Checkpoint(error, 7);
        return false;
    }
    CountArchivedFile(nOwnFlags, nOwnSize, nStoredSize, false);
    return true;
}

bool CNativeArchiveActivity::FollowLibraryLink(QvDataReaderRef*& pHolder, extendfs::CDataHeader& header,
                                               CApiError& error)
{
    const extendfs::CDataHeader link = header;
    pHolder->Release();
    pHolder = nullptr;
    storeditems::SLibraryChainFile library;
    switch (storeditems::OpenLibraryChain(g_sPathManager, link, m_Session.nAccountId, m_Session.nClientId, nullptr,
                                          library, error)) {
    case storeditems::LibraryChainEnd::kReached:
        pHolder = library.pFile;
        header = library.header;
        return true;
    case storeditems::LibraryChainEnd::kConflictingTypes:
        nativearchivetransfer::Checkpoint(error, 21);
        return false;
    case storeditems::LibraryChainEnd::kNotClimbing:
        nativearchivetransfer::Checkpoint(error, 22);
        return false;
    case storeditems::LibraryChainEnd::kOpenFailed:
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        error.AddErrorText(library.sPath.c_str());
        nativearchivetransfer::Checkpoint(error, 23);
        return false;
    case storeditems::LibraryChainEnd::kHeaderFailed:
        break;
    }
    if (error.m_nNumber == 0)
        SetKeyError(error, kErrorType, "QVERR_FAILED_GET_FILE_HEADER");
    error.AddErrorText(library.sPath.c_str());
    nativearchivetransfer::Checkpoint(error, 24);
    return false;
}

bool CNativeArchiveActivity::SelectFileKey(CEncryption* pCipher, uint64_t nFlags, CApiError& error)
{
    return SetFileKey(pCipher, nFlags, m_Keys, error);
}

bool CNativeArchiveActivity::ArchiveRegularFile(SWorker& worker, const std::string& sPath, QvDataReaderRef* pHolder,
                                                const extendfs::CDataHeader& header, int64_t nDataStart,
                                                int64_t nDataEnd, CApiError& error)
{
    QvDataReader& reader = *pHolder->Get();
    const int32_t nCode = header.compressionType;
    comp::CCompression* pDecompressor = worker.compressors.Get(nCode, error);
    if (pDecompressor == nullptr ||
        !pDecompressor->InitDecompress(worker.native.data(), static_cast<int32_t>(worker.native.size()), error)) {
        nativearchivetransfer::Checkpoint(error, 31);
        return false;
    }
    CEncryption* pCipher = worker.ciphers.Get(header.encryptionType);
    if (!SelectFileKey(pCipher, header.fileFlags, error) || !pCipher->SetIV(header.encryptIv, error)) {
        nativearchivetransfer::Checkpoint(error, 32);
        return false;
    }
    if (nDataStart >= nDataEnd)
        return true;
    if (!reader.Seek(nDataStart, 0, error)) {
        nativearchivetransfer::Checkpoint(error, 33);
        return false;
    }
    if (nCode == comp::COMPRESSION_LZO_ALT)
        return ArchiveWholeUnit(worker, sPath, reader, pCipher, pDecompressor, header, nDataStart, nDataEnd, error);
    // Reads stay whole cipher blocks, so that a carried sub-block never
    // splits one.
    const int32_t nBlock = std::max<int32_t>(1, pCipher->GetBlockSize());
    const int32_t nBuffer = static_cast<int32_t>(kStoredBufferBytes);
    int64_t nPosition = nDataStart;
    int32_t nCarried = 0;
    while (nPosition < nDataEnd) {
        if (StopOrReportRegular(worker, sPath, nPosition, nDataEnd, error)) {
            nativearchivetransfer::Checkpoint(error, 34);
            return false;
        }
        int32_t nRoom = nBuffer - nCarried;
        if (nDataEnd - nPosition > nRoom)
            nRoom -= nRoom % nBlock;
        if (nRoom <= 0) {
            SetKeyError(error, kErrorType, "QVERR_INVALID_SUBBLOCK_LENGTH", nCarried, 0);
            nativearchivetransfer::Checkpoint(error, 35);
            return false;
        }
        const int32_t nRead = static_cast<int32_t>(std::min<int64_t>(nDataEnd - nPosition, nRoom));
        char* pNew = worker.stored.data() + nCarried;
        const int32_t nGot = reader.Read(pNew, nRead, error);
        if (nGot != nRead) {
            if (nGot >= 0 || error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_SHORT_DATA_READ");
            nativearchivetransfer::Checkpoint(error, 36);
            return false;
        }
        unsigned char* pBytes = reinterpret_cast<unsigned char*>(pNew);
        if (!pCipher->Decrypt(pBytes, pBytes, static_cast<uint32_t>(nRead), error)) {
            nativearchivetransfer::Checkpoint(error, 37);
            return false;
        }
        nPosition += nRead;
        int32_t nLength = nCarried + nRead;
        nCarried = 0;
        bool bOk = false;
        if (nCode == comp::COMPRESSION_NONE) {
            if (nPosition >= nDataEnd) {
                const int32_t nPad = static_cast<signed char>(worker.stored[static_cast<size_t>(nLength) - 1]);
                if (nPad < 0 || nPad > nativearchivetransfer::kMaxPadding || nPad > nLength) {
                    SetKeyError(error, kErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
                    nativearchivetransfer::Checkpoint(error, 38);
                    return false;
                }
                nLength -= nPad;
            }
            bOk = DecompressAndSend(worker, worker.stored.data(), nLength, pDecompressor, error);
        } else if (nCode == comp::COMPRESSION_LZO) {
            bOk = SendFramedBlocks(worker, worker.stored.data(), nLength, nCarried, error);
        } else {
            bOk = DecompressAndSend(worker, worker.stored.data(), nLength, pDecompressor, error);
        }
        if (!bOk) {
            nativearchivetransfer::Checkpoint(error, 39);
            return false;
        }
    }
    if (nCarried > 0) {
        nativearchivetransfer::SetIncompleteSubBlock(error, worker.stored.data(), nCarried);
        nativearchivetransfer::Checkpoint(error, 40);
        return false;
    }
    return true;
}

bool CNativeArchiveActivity::ArchiveWholeUnit(SWorker& worker, const std::string& sPath, QvDataReader& reader,
                                              CEncryption* pCipher, comp::CCompression* pDecompressor,
                                              const extendfs::CDataHeader& header, int64_t nDataStart,
                                              int64_t nDataEnd, CApiError& error)
{
    // The checkpoint of each step the unit may fail at (none, too large,
    // memory, stop, short read, decipher, restore).
    static constexpr int kPoints[] = {0, 41, 41, 42, 43, 44, 45};
    storeditems::SWholeUnitRead how;
    how.nErrorType = kErrorType;
    how.nPieceBytes = static_cast<int32_t>(kStoredBufferBytes);
    how.fnBeforePiece = [&](int64_t nPosition, CApiError& stopError) {
        return StopOrReportRegular(worker, sPath, nPosition, nDataEnd, stopError);
    };
    std::vector<char> plain;
    const storeditems::WholeUnitStep eStep = storeditems::RestoreWholeUnit(
        reader, *pCipher, *pDecompressor, header, nDataStart, nDataEnd, how, plain, error);
    if (eStep != storeditems::WholeUnitStep::kNone) {
        nativearchivetransfer::Checkpoint(error, kPoints[static_cast<int>(eStep)]);
        return false;
    }
    // The restored bytes are the file's data.
    if (!worker.sender.Append(plain.data(), plain.size(), error)) {
        nativearchivetransfer::Checkpoint(error, 45);
        return false;
    }
    return true;
}

bool CNativeArchiveActivity::ArchiveDeltaFile(SWorker& worker, const NativeArchiveWorkItem& item,
                                              const std::string& sPath, QvDataReaderRef* pHolder,
                                              const extendfs::CDataHeader& header, CApiError& error)
{
    StoredFileKey key;
    key.nAccountId = m_Session.nAccountId;
    key.nBoxId = m_Session.nClientId;
    key.nSetId = m_Session.nSetId;
    key.nApplicationId = item.nApplicationId;
    key.nDirectoryId = item.nDirectoryId;
    key.nFileId = item.nFileId;
    key.nGeneration = item.nGeneration;
    CDeltaRestorer restorer(&g_sPathManager);
    if (!restorer.Open(key, 7, error, pHolder, 0)) {
        nativearchivetransfer::Checkpoint(error, 51);
        return false;
    }
    if (restorer.GetTopDeltaReader(error) == nullptr) {
        nativearchivetransfer::Checkpoint(error, 52);
        return false;
    }
    const int64_t nBlocks = restorer.GetEntryCount();
    for (int64_t i = 0; i < nBlocks; ++i) {
        if (StopRequested(error)) {
            nativearchivetransfer::Checkpoint(error, 53);
            return false;
        }
        if (ProgressDue(worker))
            SetStatusText(kMonitorKindStatus,
                          CTranslatedLocalizedString("QVERR_DELTA_NATIVE_ARCHIVE_IN_PROGRESS", CFormattableData(i),
                                                     CFormattableData(nBlocks), CFormattableData(sPath)));
        int64_t nChainIndex = 0;
        int64_t nBlock = 0;
        CDeltaReader* pReader = restorer.LocateBlock(i, nChainIndex, nBlock, error);
        if (pReader == nullptr) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_FAILED_FIND_DELTA_BLOCK", i);
            nativearchivetransfer::Checkpoint(error, 54);
            return false;
        }
        const int64_t nSize = static_cast<int32_t>(pReader->m_Info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock)));
        const uint8_t nType = pReader->m_Info.m_Types.GetAt(static_cast<uint64_t>(nBlock));
        if (nSize < 0) {
            SetKeyError(error, kErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", nSize);
            nativearchivetransfer::Checkpoint(error, 55);
            return false;
        }
        if (nSize == 0)
            continue;
        if (worker.stored.size() < static_cast<size_t>(nSize)) {
            try {
                worker.stored.resize((static_cast<size_t>(nSize) + 1023) / 1024 * 1024);
            } catch (const std::bad_alloc&) {
                SetKeyError(error, kErrorType, "QVERR_NOT_ENOUGH_MEMORY", nSize);
                nativearchivetransfer::Checkpoint(error, 56);
                return false;
            }
        }
        unsigned char* pData = reinterpret_cast<unsigned char*>(worker.stored.data());
        if (!pReader->ReadBlock(nBlock, pData, error, false)) {
            nativearchivetransfer::Checkpoint(error, 57);
            return false;
        }
        CEncryption* pCipher = (nType & 0x10) != 0 ? worker.ciphers.Get(header.encryptionType)
                                                   : worker.ciphers.GetLegacy(header.encryptionType);
        if (!SelectFileKey(pCipher, header.fileFlags, error) || !pCipher->SetIV(header.encryptIv, error) ||
            !pCipher->Decrypt(pData, pData, static_cast<uint32_t>(nSize), error)) {
            nativearchivetransfer::Checkpoint(error, 58);
            return false;
        }
        const int32_t nCode = nType & 0x0F;
        comp::CCompression* pDecompressor = worker.compressors.Get(nCode, error);
        if (pDecompressor == nullptr ||
            !pDecompressor->InitDecompress(worker.native.data(), static_cast<int32_t>(worker.native.size()), error)) {
            nativearchivetransfer::Checkpoint(error, 59);
            return false;
        }
        const int32_t nLength = static_cast<int32_t>(nSize);
        bool bOk = false;
        if (nCode == comp::COMPRESSION_NONE || nCode == comp::COMPRESSION_LZO) {
            bOk = SendPaddedBlock(worker, worker.stored.data(), nLength, pDecompressor, error);
        } else if (nCode == comp::COMPRESSION_LZO_ALT) {
            int32_t nCarried = 0;
            bOk = SendFramedBlocks(worker, worker.stored.data(), nLength, nCarried, error);
            // A block holds whole sub-blocks: bytes left over are damage.
            if (bOk && nCarried > 0) {
                nativearchivetransfer::SetIncompleteSubBlock(error, worker.stored.data(), nCarried);
                bOk = false;
            }
        } else {
            bOk = DecompressAndSend(worker, worker.stored.data(), nLength, pDecompressor, error);
        }
        if (!bOk) {
            nativearchivetransfer::Checkpoint(error, 60);
            return false;
        }
    }
    restorer.Close();
    return true;
}

bool CNativeArchiveActivity::DecompressAndSend(SWorker& worker, const char* pInput, int32_t nLength,
                                               comp::CCompression* pDecompressor, CApiError& error)
{
    if (nLength < 1)
        return true;
    int32_t nProduced = pDecompressor->Decompress(pInput, nLength, error);
    while (nProduced != comp::COMPRESSION_DONE) {
        if (nProduced < 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_INVALID_DATA_PADDING", nProduced, nLength);
            nativearchivetransfer::Checkpoint(error, 71);
            return false;
        }
        if (nProduced > 0 && !worker.sender.Append(worker.native.data(), static_cast<size_t>(nProduced), error)) {
            nativearchivetransfer::Checkpoint(error, 72);
            return false;
        }
        if (!pDecompressor->ResetCompress(error)) {
            nativearchivetransfer::Checkpoint(error, 73);
            return false;
        }
        nProduced = pDecompressor->ContinueDecompress(error);
    }
    return true;
}

bool CNativeArchiveActivity::SendPaddedBlock(SWorker& worker, const char* pBlock, int32_t nLength,
                                             comp::CCompression* pDecompressor, CApiError& error)
{
    const int32_t nPad = nLength > 0 ? static_cast<unsigned char>(pBlock[0]) : 0;
    // The count byte and the padding both lie inside the block.
    if (nPad > nativearchivetransfer::kMaxPadding || nLength < 1 + nPad) {
        SetKeyError(error, kErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
        nativearchivetransfer::Checkpoint(error, 81);
        return false;
    }
    return DecompressAndSend(worker, pBlock + 1, nLength - nPad - 1, pDecompressor, error);
}

bool CNativeArchiveActivity::SendFramedBlocks(SWorker& worker, char* pBuffer, int32_t nAvailable, int32_t& nCarried,
                                              CApiError& error)
{
    int32_t nAt = 0;
    while (nAvailable - nAt >= nativearchivetransfer::kSubBlockHead) {
        const unsigned char* pHead = reinterpret_cast<const unsigned char*>(pBuffer + nAt);
        const bool bStored = (pHead[0] & 0x80) != 0;
        const int32_t nPad = pHead[0] & 0x7F;
        const int32_t nTotal = static_cast<int32_t>(pHead[1]) | (static_cast<int32_t>(pHead[2]) << 8);
        if (nPad > nativearchivetransfer::kMaxPadding) {
            SetKeyError(error, kErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nAvailable);
            nativearchivetransfer::Checkpoint(error, 91);
            return false;
        }
        // A length that does not hold its own head and padding would never
        // move on (0) or would read before the data.
        if (nTotal < nativearchivetransfer::kSubBlockHead + nPad) {
            SetKeyError(error, kErrorType, "QVERR_INVALID_SUBBLOCK_LENGTH", nTotal, nPad);
            nativearchivetransfer::Checkpoint(error, 92);
            return false;
        }
        if (nAt + nTotal > nAvailable)
            break;
        comp::CCompression* pDecompressor =
            worker.compressors.Get(bStored ? comp::COMPRESSION_NONE : comp::COMPRESSION_LZO, error);
        if (pDecompressor == nullptr ||
            !pDecompressor->InitDecompress(worker.native.data(), static_cast<int32_t>(worker.native.size()), error)) {
            nativearchivetransfer::Checkpoint(error, 93);
            return false;
        }
        if (!DecompressAndSend(worker, pBuffer + nAt + nativearchivetransfer::kSubBlockHead, nTotal - nPad - nativearchivetransfer::kSubBlockHead, pDecompressor,
                               error)) {
            nativearchivetransfer::Checkpoint(error, 94);
            return false;
        }
        nAt += nTotal;
    }
    nCarried = nAvailable - nAt;
    if (nCarried > 0 && nAt > 0)
        std::memmove(pBuffer, pBuffer + nAt, static_cast<size_t>(nCarried));
    return true;
}
