/*
 * Restores one stored file generation into the request's buffer. PrepareRequestData opens the
 * generation, follows library links to the file that holds the data, and hands it to the regular
 * or the delta path according to the final header's flags. Both paths read into the input window,
 * decrypt in place, decompress into the output window and write from there, sharing one
 * SPrepareContext. A cipher needs its key and IV before Decrypt, and a compressor needs
 * InitDecompress on the output window before DecompressAndWrite. Failures leave checkpoint numbers
 * whose hundreds tell the stage: 1 the driver, 2 links, 3 regular data, 4 delta data.
 */
#include "system/filerestore/downloadprepare.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/compression.h"
#include "api/dataencryption.h"
#include "api/encryptioncache.h"
#include "extendfs/announceddata.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "sysrecords/recordfiles.h"
#include "system/streams/restorespoolfile.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/wholeunitread.h"

namespace {

constexpr int32_t kPrepareErrorType = 0x301;
constexpr int kStoredOpenFlags = extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED;
// SetBlockCipherKey tests this group before the account group, so a header with flags of both gets
// the zero key.
constexpr uint64_t kZeroKeyFlags = extendfs::kFileFlagZeroKey | extendfs::kFileFlagPublicLibrary;
constexpr uint64_t kAccountKeyFlags = extendfs::kFileFlagAccountKey | extendfs::kFileFlagAccountLibrary;
// Length of a frame's head: one byte with the stored bit and the padding count, then two bytes
// with the length of the whole frame.
constexpr int32_t kFrameHead = 3;
constexpr int32_t kMaxPadding = 16;
// Bytes at the end of a signed file that are not data; PrepareRequestData takes them off before it
// works out the data's length.
constexpr int32_t kSignatureBytes = 16;
// Only requests of these types get a restore log row at the end of PrepareRequestData.
constexpr int64_t kRestoreLogTypes[] = {7, 9};
constexpr const char* kSource = "system/filerestore/downloadprepare";

void Checkpoint(CApiError& error, int nPoint)
{
    AddCheckpointText(error, kSource, nPoint);
}

// Lets a unique_ptr give a reader holder back through Release instead of delete, so each early
// return drops the reference.
struct HolderRelease {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using HolderPtr = std::unique_ptr<QvDataReaderRef, HolderRelease>;

// What one preparation holds: the open file, its header, the caches and the
// two windows.
struct SPrepareContext {
    CFileRestoreManager& manager;
    const FileRestoreKey& key;
    SFileRestoreRequest& request;
    // Replaced at each library step, so after OpenLibraryLinkTarget it is the link's target;
    // header is overwritten along with it.
    HolderPtr file;
    extendfs::CDataHeader header;
    CCompressionCache compressors;
    CEncryptionCache ciphers;
    // Starts at kDownloadInputSize; PrepareDeltaFile enlarges it for a bigger block and never
    // shrinks it.
    std::vector<char> input;
    // Its address is handed to InitDecompress and read again by DecompressAndWrite, so it must not
    // be resized once decompression has begun.
    std::vector<char> output;
};

// Asked before each read or delta block, so a stop takes effect between two pieces. It sets the
// error itself; the caller only adds its checkpoint.
bool StopSeen(SPrepareContext& context, CApiError& error)
{
    if (!context.manager.IsStopped())
        return false;
    SetKeyError(error, kPrepareErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    return true;
}

bool AllocateWindows(SPrepareContext& context, CApiError& error)
{
    try {
        context.input.resize(kDownloadInputSize);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kPrepareErrorType, "QVERR_NOT_ENOUGH_MEMORY", kDownloadInputSize);
        return false;
    }
    try {
        context.output.resize(kDownloadOutputSize);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kPrepareErrorType, "QVERR_NOT_ENOUGH_MEMORY", kDownloadOutputSize);
        return false;
    }
    return true;
}

// The library kind of the flags: 4 global, 2 account, 1 client; a sum of
// them is no kind.
int LibraryKindOf(uint64_t nFlags)
{
    // The weights keep combinations apart: client and account flags together give 3, which the
    // caller refuses as conflicting.
    int nKind = 0;
    if ((nFlags & extendfs::kFileFlagPublicLibrary) != 0)
        nKind += 4;
    if ((nFlags & extendfs::kFileFlagClientLibrary) != 0)
        nKind += 1;
    if ((nFlags & extendfs::kFileFlagAccountLibrary) != 0)
        nKind += 2;
    return nKind;
}

// Walks from link to link until a header carries no library flag. The kind must rise at each step
// (1, then 2, then 4), so the walk ends after three steps at most. On success context.file and
// context.header both describe the target, whose flags then choose the key and the decoding path.
bool OpenLibraryLinkTarget(SPrepareContext& context, CApiError& error)
{
    int nPrevious = 0;
    while ((context.header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
        const int nKind = LibraryKindOf(context.header.fileFlags);
        if (nKind != 1 && nKind != 2 && nKind != 4) {
            SetKeyError(error, kPrepareErrorType, "QVERR_CONFLICTING_LIBRARY_TYPES");
            Checkpoint(error, 201);
            return false;
        }
        // Each step goes to a wider library: a link back can only loop.
        if (nKind <= nPrevious) {
            SetKeyError(error, kPrepareErrorType, "QVERR_RECURSIVE_LIB_LINK");
            Checkpoint(error, 202);
            return false;
        }
        // The wider the library, the fewer ids its directory takes: kind 1 uses account and
        // client, kind 2 the account with client 0, kind 4 uses 0 for both.
        const int64_t nAccount = nKind == 4 ? 0 : context.key[0];
        const int64_t nClient = nKind == 1 ? context.key[1] : 0;
        std::string sLibrary;
        // The link id must be used before the next header is read, since that read overwrites
        // context.header.
        g_sPathManager.GetIdDirName(sLibrary, nAccount, nClient, context.header.libraryLinkId);
        context.file.reset();
        extendfs::ExtendBinaryFile* pLibrary =
            g_sPathManager.GetExtendFS()->OpenFile(sLibrary.c_str(), kStoredOpenFlags, error);
        if (pLibrary == nullptr) {
            error.AddErrorText(sLibrary.c_str());
            Checkpoint(error, 203);
            return false;
        }
        context.file.reset(QvDataReaderRef::Create(pLibrary));
        if (!ReadFileHeaderFromSharedReader(*context.file, context.header, error)) {
            // A generic error is set only when the reader gave none, so a more exact cause is
            // kept. The same pattern recurs below.
            if (error.m_nNumber == 0)
                SetKeyError(error, kPrepareErrorType, "QVERR_FAILED_GET_FILE_HEADER");
            error.AddErrorText(sLibrary.c_str());
            Checkpoint(error, 204);
            return false;
        }
        nPrevious = nKind;
    }
    return true;
}

// Regular data of code 4: one unit of the block compressor, whatever its
// length, read whole in reads of the input window's size into memory of its
// own, restored into room for the header's sizes and written.
bool PrepareWholeUnit(SPrepareContext& context, CEncryption& cipher, comp::CCompression& compressor,
                      int64_t nDataStart, int64_t nDataEnd, CApiError& error)
{
    // The checkpoint of each step the unit may fail at (none, too large,
    // memory, stop, short read, decipher, restore).
    static constexpr int kPoints[] = {0, 321, 322, 323, 324, 325, 326};
    SFileRestoreRequest& request = context.request;
    storeditems::SWholeUnitRead how;
    how.nErrorType = kPrepareErrorType;
    how.nPieceBytes = kDownloadInputSize;
    // Answering true ends the read; StopSeen has then already filled the error.
    how.fnBeforePiece = [&](int64_t nPosition, CApiError& stopError) {
        if (StopSeen(context, stopError))
            return true;
        // The divisor is above 0, because PrepareRegularFile comes here only when nDataStart is
        // below nDataEnd.
        request.dProgress = static_cast<double>(nPosition - nDataStart) * 100.0 /
                            static_cast<double>(nDataEnd - nDataStart);
        return false;
    };
    how.fnPieceRead = [&](int32_t nBytes) { request.nStoredBytes += nBytes; };
    std::vector<char> plain;
    const storeditems::WholeUnitStep eStep = storeditems::RestoreWholeUnit(
        *context.file->Get(), cipher, compressor, context.header, nDataStart, nDataEnd, how, plain, error);
    if (eStep != storeditems::WholeUnitStep::kNone) {
        // The step's numeric value is the index, so kPoints must keep the order and the number of
        // the WholeUnitStep values.
        Checkpoint(error, kPoints[static_cast<int>(eStep)]);
        return false;
    }
    request.nNativeBytes += static_cast<int64_t>(plain.size());
    if (!plain.empty() && request.pBuffer->Write(plain.data(), static_cast<uint32_t>(plain.size()), error) < 0) {
        Checkpoint(error, 327);
        return false;
    }
    return true;
}

// Decodes the bytes from nDataStart to nDataEnd window by window. The IV is set once and, outside
// framed data, the decompressor is initialised once, so cipher and compressor run on across
// windows and the reads must stay in file order. Framed data may leave part of a frame, which
// moves to the window's front and is completed by the next read.
bool PrepareRegularFile(SPrepareContext& context, int64_t nDataStart, int64_t nDataEnd, CApiError& error)
{
    if (!AllocateWindows(context, error))
        return false;
    SFileRestoreRequest& request = context.request;
    const extendfs::CDataHeader& header = context.header;
    QvDataReader& reader = *context.file->Get();
    const int32_t nCode = header.compressionType;
    comp::CCompression* pCompressor = context.compressors.Get(nCode, error);
    if (pCompressor == nullptr || !pCompressor->InitDecompress(context.output.data(), kDownloadOutputSize, error)) {
        Checkpoint(error, 301);
        return false;
    }
    CEncryption* pCipher = context.ciphers.Get(header.encryptionType);
    // The order matters: SetBlockCipherKey is what refuses a null cipher, so SetIV may use the
    // pointer only after it has succeeded.
    if (!SetBlockCipherKey(pCipher, header.fileFlags, request, error) || !pCipher->SetIV(header.encryptIv, error) ||
        !reader.Seek(nDataStart, 0, error)) {
        Checkpoint(error, 302);
        return false;
    }
    // Empty data is left to the code below, where the loop does not run and the result is success
    // with nothing written.
    if (nCode == comp::COMPRESSION_LZO_ALT && nDataStart < nDataEnd)
        return PrepareWholeUnit(context, *pCipher, *pCompressor, nDataStart, nDataEnd, error);
    // Reads stay whole cipher blocks, so that held frame bytes never split
    // one.
    const int32_t nCipherBlock = std::max<int32_t>(1, pCipher->GetBlockSize());
    char* const pInput = context.input.data();
    int64_t nPosition = nDataStart;
    // Count of bytes at the window's front left from an unfinished frame. They are already
    // decrypted; new bytes are read behind them.
    int32_t nHeld = 0;
    while (nPosition < nDataEnd) {
        if (StopSeen(context, error)) {
            Checkpoint(error, 303);
            return false;
        }
        request.dProgress = static_cast<double>(nPosition - nDataStart) * 100.0 /
                            static_cast<double>(nDataEnd - nDataStart);
        int32_t nRoom = kDownloadInputSize - nHeld;
        // Rounds down only when more data follows the read: with room for 1000 bytes and cipher
        // blocks of 16, 992 are read. The last read takes whatever is left.
        if (nDataEnd - nPosition > nRoom)
            nRoom -= nRoom % nCipherBlock;
        if (nRoom <= 0) {
            // A frame longer than the whole window can never complete.
            SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_LEN");
            Checkpoint(error, 304);
            return false;
        }
        const int32_t nWanted = static_cast<int32_t>(std::min<int64_t>(nRoom, nDataEnd - nPosition));
        const int32_t nGot = reader.Read(pInput + nHeld, nWanted, error);
        if (nGot < 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kPrepareErrorType, "QVERR_SHORT_DATA_READ");
            Checkpoint(error, 305);
            return false;
        }
        // The end was taken from the file's own length, so fewer bytes than asked for is an error
        // and not a normal end.
        if (nGot < nWanted) {
            SetKeyError(error, kPrepareErrorType, "QVERR_SHORT_DATA_READ");
            Checkpoint(error, 306);
            return false;
        }
        request.nStoredBytes += nGot;
        auto* pBytes = reinterpret_cast<unsigned char*>(pInput + nHeld);
        // Only the new bytes are decrypted; passing the held ones again would garble them.
        if (!pCipher->Decrypt(pBytes, pBytes, static_cast<uint32_t>(nGot), error)) {
            Checkpoint(error, 307);
            return false;
        }
        nPosition += nGot;
        int32_t nLength = nHeld + nGot;
        // Cleared before decoding, since DecodeFramedBlocks alone sets it again; for the other
        // codes each window is used up whole.
        nHeld = 0;
        bool bDone = true;
        if (nCode == comp::COMPRESSION_NONE) {
            // Uncompressed data has its padding count in its very last byte, so only the final
            // window is trimmed. A final window of 4096 bytes ending in 6 gives 4090 bytes to
            // write, and a count of 0 removes nothing. The index is valid because at least one
            // byte has just been read.
            if (nPosition >= nDataEnd) {
                const int32_t nPad = static_cast<unsigned char>(pInput[nLength - 1]);
                if (nPad > kMaxPadding || nPad > nLength) {
                    SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
                    Checkpoint(error, 308);
                    return false;
                }
                nLength -= nPad;
            }
            bDone = DecompressAndWrite(pInput, nLength, *pCompressor, context.output.data(), request, error);
        } else if (nCode == comp::COMPRESSION_LZO) {
            // nLength includes the bytes held before; on return nHeld is what the next read must
            // be placed behind.
            bDone = DecodeFramedBlocks(pInput, context.output.data(), nLength, nHeld, context.compressors, request,
                                       error);
        } else {
            bDone = DecompressAndWrite(pInput, nLength, *pCompressor, context.output.data(), request, error);
        }
        if (!bDone) {
            Checkpoint(error, 309);
            return false;
        }
    }
    // Bytes of a cut frame at the end of the data: the stored file is short.
    if (nHeld != 0) {
        SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_LEN");
        Checkpoint(error, 310);
        return false;
    }
    // A zlib stream that stops before its trailer is a truncated file.
    if (nCode == comp::COMPRESSION_ZLIB && nDataEnd > nDataStart) {
        // The check applies just to a compressor that really is a ZLIBCompression. Empty data is
        // left out above, as no stream was ever begun.
        const auto* pZlib = dynamic_cast<const comp::ZLIBCompression*>(pCompressor);
        if (pZlib != nullptr && !pZlib->HasStreamEnded()) {
            SetKeyError(error, kPrepareErrorType, "QVERR_SHORT_DATA_READ");
            Checkpoint(error, 311);
            return false;
        }
    }
    return true;
}

// Restores the file block by block in entry order, each block from the reader that LocateBlock
// names. Every block is a unit of its own: key, IV and decompressor are set up afresh, so nothing
// carries over from one block to the next. nPreparedSize adds up the stored block sizes, not the
// restored ones.
bool PrepareDeltaFile(SPrepareContext& context, int64_t& nPreparedSize, CApiError& error)
{
    nPreparedSize = 0;
    if (!AllocateWindows(context, error))
        return false;
    SFileRestoreRequest& request = context.request;
    const extendfs::CDataHeader& header = context.header;
    const FileRestoreKey& ids = context.key;
    const StoredFileKey key{ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]};
    CDeltaRestorer restorer(&g_sPathManager);
    if (!restorer.Open(key, 7, error, context.file.get(), 0)) {
        Checkpoint(error, 401);
        return false;
    }
    if (restorer.GetTopDeltaReader(error) == nullptr) {
        Checkpoint(error, 402);
        restorer.Close();
        return false;
    }
    const int64_t nBlocks = restorer.GetEntryCount();
    for (int64_t i = 0; i < nBlocks; ++i) {
        // Each exit from the loop on an error goes through here, so the restorer is closed before
        // the return.
        auto fail = [&](int nPoint) {
            Checkpoint(error, nPoint);
            restorer.Close();
            return false;
        };
        if (StopSeen(context, error))
            return fail(403);
        request.dProgress = static_cast<double>(i) * 100.0 / static_cast<double>(nBlocks);
        int64_t nChainIndex = 0;
        int64_t nBlock = 0;
        CDeltaReader* pReader = restorer.LocateBlock(i, nChainIndex, nBlock, error);
        if (pReader == nullptr) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kPrepareErrorType, "QVERR_FAILED_FIND_DELTA_BLOCK", i);
            return fail(404);
        }
        // The cast makes a size with the top bit set negative: 0xFFFFFFFF becomes -1 and is
        // refused below instead of being used as a huge length.
        const int64_t nSize = static_cast<int32_t>(pReader->m_Info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock)));
        const uint8_t nType = pReader->m_Info.m_Types.GetAt(static_cast<uint64_t>(nBlock));
        if (nSize < 0) {
            SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", nSize);
            return fail(405);
        }
        request.nStoredBytes += nSize;
        nPreparedSize += nSize;
        // An empty block has nothing to read or decrypt; it still counts as an entry in the
        // progress.
        if (nSize == 0)
            continue;
        if (context.input.size() < static_cast<size_t>(nSize)) {
            try {
                // Rounded up to whole KiB: a block of 1500 bytes gives (1500 + 1023) / 1024 = 2,
                // so 2048 bytes. Later blocks up to that size need no new memory.
                context.input.resize((static_cast<size_t>(nSize) + 1023) / 1024 * 1024);
            } catch (const std::bad_alloc&) {
                SetKeyError(error, kPrepareErrorType, "QVERR_NOT_ENOUGH_MEMORY", nSize);
                return fail(406);
            }
        }
        auto* pBytes = reinterpret_cast<unsigned char*>(context.input.data());
        if (!pReader->ReadBlock(nBlock, pBytes, error, false))
            return fail(407);
        // The type byte holds two things: bit 0x10 chooses between the two cipher lookups, and the
        // low four bits are the compression code. A type of 0x11 thus means Get and code 1.
        CEncryption* pCipher = (nType & 0x10) != 0 ? context.ciphers.Get(header.encryptionType)
                                                   : context.ciphers.GetLegacy(header.encryptionType);
        // Setting the IV again makes each block decrypt from the header's IV, whatever block was
        // decrypted before it.
        if (!SetBlockCipherKey(pCipher, header.fileFlags, request, error) ||
            !pCipher->SetIV(header.encryptIv, error) ||
            !pCipher->Decrypt(pBytes, pBytes, static_cast<uint32_t>(nSize), error))
            return fail(408);
        const int32_t nCode = nType & 0x0F;
        comp::CCompression* pCompressor = context.compressors.Get(nCode, error);
        if (pCompressor == nullptr ||
            !pCompressor->InitDecompress(context.output.data(), kDownloadOutputSize, error))
            return fail(409);
        const auto nLength = static_cast<int32_t>(nSize);
        bool bDone = false;
        // Here the padding count stands in the block's first byte, unlike uncompressed regular
        // data, where it is the last byte.
        if (nCode == comp::COMPRESSION_NONE || nCode == comp::COMPRESSION_LZO) {
            bDone = DecodePaddedBlock(context.input.data(), nLength, *pCompressor, context.output.data(), request,
                                      error);
        } else if (nCode == comp::COMPRESSION_LZO_ALT) {
            // Each block is framed by itself: nothing may be left over.
            int32_t nHeld = 0;
            bDone = DecodeFramedBlocks(context.input.data(), context.output.data(), nLength, nHeld,
                                       context.compressors, request, error);
            if (bDone && nHeld != 0) {
                SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_LEN");
                bDone = false;
            }
        } else {
            // A zlib block carries no padding count: what follows its stream is
            // cipher fill, none at all when the recompression's stream fills
            // whole cipher blocks.  The decompressor stops at the stream's end.
            bDone = DecompressAndWrite(context.input.data(), nLength, *pCompressor, context.output.data(), request,
                                       error);
        }
        if (!bDone)
            return fail(410);
    }
    // Closed while context.file, whose pointer the restorer was given, is still held.
    restorer.Close();
    return true;
}

// Opens the generation: its own file first, else its directory's store.
bool OpenGeneration(SPrepareContext& context, const std::string& sPath, CApiError& error)
{
    // When this open fails, its error stays in place even if the store then has the entry;
    // PrepareRequestData clears it on success and reports it on failure.
    extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(sPath.c_str(), kStoredOpenFlags, error);
    if (pFile != nullptr) {
        context.file.reset(QvDataReaderRef::Create(pFile));
        return true;
    }
    const FileRestoreKey& ids = context.key;
    // A store holds 32-bit file and generation ids only.
    if (ids[5] < INT32_MIN || ids[5] > INT32_MAX || ids[6] < INT32_MIN || ids[6] > INT32_MAX)
        return false;
    CFileStore store(&g_sPathManager);
    // The store's errors go to objects of their own and are dropped, so a failure keeps the error
    // from opening the generation's own file.
    CApiError storeError;
    if (!store.Open(ids[0], ids[1], ids[2], ids[3], ids[4], storeError, CFileStore::MODE_READ) || !store.IsOpen())
        return false;
    CApiError entryError;
    std::unique_ptr<QvBufferReader> pEntry =
        store.OpenEntry(ids[5], ids[6], entryError);
    if (!pEntry)
        return false;
    // release() passes the entry to the new holder; the unique_ptr must not delete it as well.
    context.file.reset(QvDataReaderRef::Create(pEntry.release()));
    return true;
}

}  // namespace

// The first matching group decides: zero key, then account key, and the client key when neither
// group has a flag set. The flags must come from the header of the file that holds the data, which
// after a link is the target's.
bool SetBlockCipherKey(CEncryption* pCipher, uint64_t nFlags, const SFileRestoreRequest& request, CApiError& error)
{
    if (pCipher == nullptr) {
        SetKeyError(error, kPrepareErrorType, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR");
        return false;
    }
    static const unsigned char kZeroKey[kFileRestoreKeyLength] = {};
    if ((nFlags & kZeroKeyFlags) != 0)
        return pCipher->SetKey(kZeroKey, error);
    if ((nFlags & kAccountKeyFlags) != 0)
        return pCipher->SetKey(request.accountKey, error);
    return pCipher->SetKey(request.clientKey, error);
}

// Feeds one piece of input and writes out each portion the compressor produces until it reports
// COMPRESSION_DONE. pOutput must be the buffer last given to InitDecompress, because the
// compressor puts its output there and only the count comes back. InitDecompress is left to the
// caller, which lets a stream go on over several calls.
bool DecompressAndWrite(const char* pInput, int32_t nLength, comp::CCompression& compressor, const char* pOutput,
                        SFileRestoreRequest& request, CApiError& error)
{
    // No input is success, so a frame or block holding only padding passes and writes nothing.
    if (nLength <= 0)
        return true;
    int32_t nProduced = compressor.Decompress(pInput, nLength, error);
    // The end mark is tested before the sign, so it ends the loop whatever its value and is not
    // taken for an error.
    while (nProduced != comp::COMPRESSION_DONE) {
        if (nProduced < 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_LEN");
            return false;
        }
        request.nNativeBytes += nProduced;
        if (nProduced > 0 && request.pBuffer->Write(pOutput, static_cast<uint32_t>(nProduced), error) < 0)
            return false;
        // Comes after the write, since ContinueDecompress fills the same window again with the
        // rest of this input.
        if (!compressor.ResetCompress(error))
            return false;
        nProduced = compressor.ContinueDecompress(error);
    }
    return true;
}

// The block is a count byte, the payload, then that many padding bytes. With 32 bytes and a count
// of 5, the payload is the 26 bytes from offset 1. An empty block is refused; a single byte of 0
// is accepted and writes nothing.
bool DecodePaddedBlock(const char* pInput, int32_t nLength, comp::CCompression& compressor, const char* pOutput,
                       SFileRestoreRequest& request, CApiError& error)
{
    const int32_t nPad = nLength > 0 ? static_cast<unsigned char>(pInput[0]) : 0;
    // The count byte and the padding both lie inside the block.
    if (nPad > kMaxPadding || nLength < 1 + nPad) {
        SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
        return false;
    }
    return DecompressAndWrite(pInput + 1, nLength - 1 - nPad, compressor, pOutput, request, error);
}

// Walks the frames in the window and decodes each complete one. A head of 0x85 0x40 0x00 means
// stored uncompressed, 5 bytes of padding and a frame of 64 bytes, so the payload is 64 - 5 - 3 =
// 56 bytes. nHeld is set only on success and tells how many bytes of an unfinished frame now stand
// at the front of pInput.
bool DecodeFramedBlocks(char* pInput, char* pOutput, int32_t nLength, int32_t& nHeld, CCompressionCache& compressors,
                        SFileRestoreRequest& request, CApiError& error)
{
    int32_t nAt = 0;
    // Takes a frame only when its head and at least one more byte are present; a shorter rest is
    // held for the next window.
    while (nLength - nAt >= kFrameHead + 1) {
        const auto* pHead = reinterpret_cast<const unsigned char*>(pInput + nAt);
        const bool bStored = (pHead[0] & 0x80) != 0;
        const int32_t nPad = pHead[0] & 0x7F;
        // Low byte first, so a frame is at most 65535 bytes long, head and padding included.
        const int32_t nFrame = static_cast<int32_t>(pHead[1]) | (static_cast<int32_t>(pHead[2]) << 8);
        if (nPad > kMaxPadding) {
            SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
            return false;
        }
        // A frame that does not hold its own head and padding would never
        // move the walk on (0) or would read before its payload.
        if (nFrame < kFrameHead + nPad) {
            SetKeyError(error, kPrepareErrorType, "QVERR_INVALID_DATA_LEN");
            return false;
        }
        // The frame runs past the bytes at hand, such as 300 bytes with 100 left. It stays
        // undecoded until the caller has read more.
        if (nAt + nFrame > nLength)
            break;
        comp::CCompression* pCompressor =
            compressors.Get(bStored ? comp::COMPRESSION_NONE : comp::COMPRESSION_LZO, error);
        // Initialised for each frame, because frames are independent and may switch between stored
        // and compressed.
        if (pCompressor == nullptr || !pCompressor->InitDecompress(pOutput, kDownloadOutputSize, error))
            return false;
        if (!DecompressAndWrite(pInput + nAt + kFrameHead, nFrame - nPad - kFrameHead, *pCompressor, pOutput, request,
                                error))
            return false;
        nAt += nFrame;
    }
    nHeld = nLength - nAt;
    // memmove, as the two ranges may overlap. When no frame was complete, the bytes are at the
    // front already.
    if (nHeld > 0 && nAt > 0)
        std::memmove(pInput, pInput + nAt, static_cast<size_t>(nHeld));
    return true;
}

// Runs the whole preparation: open, header, links, data, log. Some output may already be in the
// request's buffer when it fails, since the data is written while it is being decoded.
bool PrepareRequestData(CFileRestoreManager& manager, const FileRestoreKey& key, SFileRestoreRequest& request,
                        CApiError& error)
{
    // Taken before any work, for the restore log row written at the end.
    const int64_t nStart = CRestoreSpoolFile::Now();
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, key[0], key[1], key[2], key[3], key[4], key[5], key[6]);
    // Every failure ends here with the checkpoint and the path added. Checkpoints pile up: a
    // library that cannot be opened leaves 203 and then 103.
    auto fail = [&](int nPoint) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kPrepareErrorType, "QVERR_STORED_GENERATION_NOT_OPENED");
        Checkpoint(error, nPoint);
        error.AddErrorText(sPath.c_str());
        return false;
    };

    // The initialisers go by position, so they must follow the order of the fields in
    // SPrepareContext.
    SPrepareContext context{manager, key, request, nullptr, {}, {}, {}, {}, {}};
    if (!OpenGeneration(context, sPath, error))
        return fail(101);
    // Removes the error left by a failed first open when the store had the entry; otherwise later
    // tests of m_nNumber against 0 would take it for a new one.
    error.Clear();
    if (!ReadFileHeaderFromSharedReader(*context.file, context.header, error))
        return fail(102);
    if ((context.header.fileFlags & extendfs::kFileFlagsLibrary) != 0 && !OpenLibraryLinkTarget(context, error))
        return fail(103);

    int64_t nPreparedSize = 0;
    const extendfs::CDataHeader& header = context.header;
    if ((header.fileFlags & extendfs::kFileFlagsDelta) == 0) {
        QvDataReader& reader = *context.file->Get();
        // The name length counts characters: 10 characters take 20 bytes in Unicode and 10
        // otherwise.
        const int64_t nNameBytes = static_cast<int64_t>(header.nameLength) * (header.nameIsUnicode ? 2 : 1);
        // Must be worked out before the seek to the end, as it starts from where reading the
        // header left the reader. The name and the ACL lie between that point and the data.
        const int64_t nDataStart = reader.GetPosition() + nNameBytes + static_cast<int64_t>(header.aclLength);
        if (!reader.Seek(0, 2, error))
            return fail(104);
        int64_t nDataEnd = reader.GetPosition();
        // A signed file of 1000 bytes has its data end at 984.
        if ((header.fileFlags & extendfs::kFileFlagSigned) != 0)
            nDataEnd -= kSignatureBytes;
        if (nDataEnd < nDataStart) {
            SetKeyError(error, kPrepareErrorType, "QVERR_SHORT_DATA_READ");
            return fail(105);
        }
        // Data that ends before the length its header announces was cut
        // short: none of it goes out as though it were whole.
        if (!extendfs::CheckStoredDataLength(header, nDataEnd - nDataStart, std::string(), error))
            return fail(109);
        // The stored size, before decryption and decompression; this is the figure the restore log
        // gets.
        nPreparedSize = nDataEnd - nDataStart;
        if (!PrepareRegularFile(context, nDataStart, nDataEnd, error))
            return fail(106);
    } else if (!PrepareDeltaFile(context, nPreparedSize, error)) {
        return fail(107);
    }
    // Set here because the loops report progress before each piece and so stay below 100, and
    // empty data reports none.
    request.dProgress = 100.0;

    // For the logged types a log row that cannot be written fails the request, although its data
    // has been restored by then.
    if (std::find(std::begin(kRestoreLogTypes), std::end(kRestoreLogTypes), request.nRequestType) !=
            std::end(kRestoreLogTypes) &&
        !InsertRestoreLog(request.nRequestType, nStart, 0, false, false, request.nReason,
                          static_cast<double>(nPreparedSize), key[1], key[2], error))
        return fail(108);
    return true;
}
