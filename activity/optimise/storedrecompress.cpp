// CStoredFileRecompressor: one stored generation rewritten with zlib.
#include "activity/optimise/storedrecompress.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "activity/common/filekeyslots.h"
#include "api/dataencryption.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/readerref.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvdelta/checksum.h"
#include "qvdelta/deltainfo.h"
#include "qvdelta/deltareader.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/streams/stoppable.h"
#include "util/unicodeconv.h"

namespace {

constexpr int32_t kRecompressErrorType = 0x301;
// The shared size of the read, compressor output and cipher buffers, and the largest step in which
// regular data is read.
constexpr int32_t kRecompressBuffer = 65536;
constexpr size_t kRecompressSignature = 16;
// The exact encoded size of the delta header; RecompressDeltaData checks it, because the trailing
// length counts on it.
constexpr unsigned kRecompressDeltaHeader = 40;
// A file with any of these flag bits set is left as it is.
constexpr uint64_t kRecompressLibraryBits = 0xE0000;

struct RecompressHolderRelease {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};

}  // namespace

// The state of one rewrite. RecompressFile opens the source and reads its header, then creates the
// writer; CopyHead fills in the data range and the signature; the data methods work from those.
// Members are destroyed in reverse order, so on an early return the writer goes before the reader.
struct CStoredFileRecompressor::SRewrite {
    std::string sPath;
    std::unique_ptr<QvDataReaderRef, RecompressHolderRelease> pHolder;
    std::unique_ptr<CStoredFileWriter> pWriter;
    extendfs::CDataHeader header;
    unsigned char signature[kRecompressSignature] = {};
    bool bSigned = false;
    // The data to convert runs from nDataStart up to, but not including, nDataEnd; a trailing
    // signature lies behind it.
    int64_t nDataStart = 0;
    int64_t nDataEnd = 0;
    // Becomes the reported new size, so all output has to pass through Write, which keeps this
    // count.
    int64_t nWritten = 0;
    // The output cipher, chained over the whole regular stream.
    std::unique_ptr<CEncryption> pOutCipher;
    // Bytes waiting in m_Block until it is full enough to encrypt; they carry over from one Drain
    // call to the next.
    size_t nPending = 0;

    // Usable only while pHolder is set, that is until RecompressFile releases it ahead of the
    // commit.
    QvDataReader& Reader() const { return *pHolder->Get(); }
};

CStoredFileRecompressor::CStoredFileRecompressor(IStoppableErrorHolder* pOwner, extendfs::CExtendFSManager* pFS,
                                                 const SFileKeySlots& keys, long nGroup)
    : m_pOwner(pOwner), m_pFS(pFS), m_Keys(keys), m_nGroup(nGroup)
{
    // The size of m_Block also sets the piece in which Drain encrypts, so it has to stay a
    // multiple of the cipher's block size.
    m_Input.resize(kRecompressBuffer);
    m_CompOut.resize(kRecompressBuffer);
    m_Block.resize(kRecompressBuffer);
}

void CStoredFileRecompressor::Checkpoint(CApiError& error, int nPoint)
{
    // The point number tells the failing step apart in the error text; each number here belongs to
    // a single place.
    AddCheckpointText(error, kSource, nPoint);
}

bool CStoredFileRecompressor::StopRequested(CApiError& error)
{
    if (m_pOwner == nullptr || !m_pOwner->IsStopRequested())
        return false;
    SetKeyError(error, kRecompressErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    return true;
}

bool CStoredFileRecompressor::ProgressDue()
{
    if (!m_fnProgress)
        return false;
    // Whole seconds are compared, so progress goes out at most once a second however small the
    // blocks are. Without a callback the clock is not even read.
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    if (nNow == m_nLastProgress)
        return false;
    m_nLastProgress = nNow;
    return true;
}

bool CStoredFileRecompressor::Write(SRewrite& rewrite, const void* pData, size_t nLength, CApiError& error)
{
    // An empty piece succeeds without touching the writer. The count grows only after the writer
    // has accepted the bytes.
    if (nLength == 0)
        return true;
    if (!rewrite.pWriter->Write(pData, static_cast<int32_t>(nLength), error))
        return false;
    rewrite.nWritten += static_cast<int64_t>(nLength);
    return true;
}

bool CStoredFileRecompressor::RecompressFile(const std::string& sPath, SRecompressResult& result, CApiError& error)
{
    result = SRecompressResult();
    SRewrite rewrite;
    rewrite.sPath = sPath;
    extendfs::ExtendBinaryFile* pFile = m_pFS->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
    if (pFile == nullptr) {
        Checkpoint(error, 1);
        return false;
    }
    rewrite.pHolder.reset(QvDataReaderRef::Create(pFile));
    // Taken now, because the reader is already released when the result is filled in.
    const int64_t nOldSize = rewrite.Reader().GetSize();
    if (!extendfs::ReadFileHeaderFromReader(rewrite.Reader(), rewrite.header, error)) {
        Checkpoint(error, 2);
        return false;
    }
    const extendfs::CDataHeader& source = rewrite.header;
    // Success without a rewrite: the result stays as it was reset above, and no temporary file has
    // been created yet.
    if (source.compressionType != 0 || (source.fileFlags & kRecompressLibraryBits) != 0)
        return true;

    std::string sTempPath;
    long nGroup = m_nGroup;
    rewrite.pWriter.reset(m_pFS->CreateFile(sPath.c_str(), true, error, nGroup, sTempPath, nullptr, false));
    if (!rewrite.pWriter) {
        Checkpoint(error, 3);
        return false;
    }
    // From here on a failure drops the writer without a commit, which
    // discards the temporary file: the old file stays as it was.
    if (!CopyHead(rewrite, error))
        return false;
    // The two layouts differ. Regular data is one stream under a single cipher chain, while delta
    // data is a row of separately encrypted blocks followed by their tables.
    const bool bDelta = (source.fileFlags & extendfs::kFileFlagsDelta) != 0;
    if (!(bDelta ? RecompressDeltaData(rewrite, error) : RecompressRegularData(rewrite, error)))
        return false;
    // CopyHead picked up the signature before the data was converted. It is carried over unchanged
    // and has to be the last thing written.
    if (rewrite.bSigned && !Write(rewrite, rewrite.signature, kRecompressSignature, error)) {
        Checkpoint(error, 4);
        return false;
    }
    // The source is let go before the commit puts the new file in its place. Reader() must not be
    // called after this.
    rewrite.pHolder.reset();
    // The last chance to stop: up to here the old file is still the valid one, and after the
    // commit there is nothing to take back.
    if (StopRequested(error)) {
        Checkpoint(error, 5);
        return false;
    }
    if (!rewrite.pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, m_pOwner)) {
        // A move that failed leaves the temporary file, charged to its
        // location; nobody resumes a rewrite, so it goes.
        extendfs::CStorageLocation* pLocation = rewrite.pWriter->GetLocation();
        platformfs::_tag_stat_struct st;
        CApiError ignored;
        if (pLocation != nullptr && platformfs::FileStat(sTempPath.c_str(), st, ignored))
            m_pFS->DeleteFileAndAccount(pLocation->GetId(), sTempPath, ignored);
        SetKeyError(error, kRecompressErrorType, "QVERR_FILE_CLOSE_FAILED");
        Checkpoint(error, 6);
        return false;
    }
    result.bRewritten = true;
    result.nFlags = source.fileFlags;
    result.nProtectedSize = source.fileSize;
    result.nOldSize = nOldSize;
    result.nNewSize = rewrite.nWritten;
    return true;
}

bool CStoredFileRecompressor::CopyHead(SRewrite& rewrite, CApiError& error)
{
    QvDataReader& reader = rewrite.Reader();
    // Works on a copy, so that rewrite.header goes on describing the source file.
    extendfs::CDataHeader header = rewrite.header;
    header.compressionType = comp::COMPRESSION_ZLIB;
    unsigned char encoded[128];
    const int nHeader = header.Encode(encoded, sizeof(encoded), false);
    if (nHeader <= 0) {
        SetKeyError(error, kRecompressErrorType, "QVERR_INVALID_BUFFER_SIZE", nHeader);
        Checkpoint(error, 10);
        return false;
    }
    if (!Write(rewrite, encoded, static_cast<size_t>(nHeader), error)) {
        Checkpoint(error, 11);
        return false;
    }

    // A version 23 header always announces two-byte names.
    const size_t nChars = rewrite.header.nameLength;
    // The stored name takes one or two bytes per character, the written one two. A name of 5
    // characters is read as 5 or 10 bytes and written as 10, so the data may start at another
    // offset than in the source.
    const int32_t nStored = static_cast<int32_t>(rewrite.header.nameIsUnicode ? 2 * nChars : nChars);
    std::vector<char> name(2 * nChars + 2, 0);
    if (nStored > 0 && reader.Read(name.data(), nStored, error) != nStored) {
        // An error set by the reader is kept; the short read gets its own key only when the reader
        // reported none.
        if (error.m_nNumber == 0)
            SetKeyError(error, kRecompressErrorType, "QVERR_SHORT_FILE_NAME_READ");
        Checkpoint(error, 12);
        return false;
    }
    if (!rewrite.header.nameIsUnicode) {
        // The conversion writes into the buffer the name was read into, so the narrow text is
        // copied out first. Clearing the buffer keeps old bytes out of whatever part the
        // conversion leaves unfilled.
        const std::string sNarrow(name.data(), nChars);
        std::fill(name.begin(), name.end(), 0);
        str2unicode(sNarrow, name.data(), static_cast<int>(2 * nChars), true);
    }
    if (!Write(rewrite, name.data(), 2 * nChars, error)) {
        Checkpoint(error, 13);
        return false;
    }

    // A failed copy of the access-control list carries the reader's or the
    // writer's error alone.
    uint64_t nAclLeft = rewrite.header.aclLength;
    // A list of 150000 bytes goes over in steps of 65536, 65536 and 18928; a length of 0 skips the
    // loop.
    while (nAclLeft > 0) {
        const int32_t nStep = static_cast<int32_t>(std::min<uint64_t>(nAclLeft, kRecompressBuffer));
        if (reader.Read(m_Input.data(), nStep, error) != nStep) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kRecompressErrorType, "QVERR_SHORT_ACL_READ");
            return false;
        }
        if (!Write(rewrite, m_Input.data(), static_cast<size_t>(nStep), error))
            return false;
        nAclLeft -= static_cast<uint64_t>(nStep);
    }

    // The reader stands right behind the list only because header, name and list were read in
    // sequence. The position has to be noted before the seek to the signature below.
    rewrite.nDataStart = reader.GetPosition();
    rewrite.nDataEnd = reader.GetSize();
    rewrite.bSigned = (rewrite.header.fileFlags & extendfs::kFileFlagSigned) != 0;
    if (rewrite.bSigned) {
        // Seeks from the end of the file. In a signed file of 10000 bytes the data ends at 9984.
        // The reader is then left at the end, so RecompressRegularData has to seek back to the
        // start of the data.
        if (!reader.Seek(-static_cast<int64_t>(kRecompressSignature), 2, error)) {
            Checkpoint(error, 14);
            return false;
        }
        rewrite.nDataEnd = reader.GetPosition();
        if (reader.Read(rewrite.signature, kRecompressSignature, error) != static_cast<int32_t>(kRecompressSignature)) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kRecompressErrorType, "QVERR_SHORT_DIGISIG_READ");
            Checkpoint(error, 15);
            return false;
        }
    }
    return true;
}

bool CStoredFileRecompressor::Drain(SRewrite& rewrite, int32_t nProduced, CApiError& error)
{
    comp::CCompression* pZlib = m_Compressors.Get(comp::COMPRESSION_ZLIB, error);
    // The end mark is tested before the sign, so it cannot be taken for a failure whatever its
    // value is. A result of 0 that is not the end mark just asks for more output.
    while (nProduced != comp::COMPRESSION_DONE) {
        if (nProduced < 0) {
            Checkpoint(error, 30);
            return false;
        }
        size_t nFrom = 0;
        while (nFrom < static_cast<size_t>(nProduced)) {
            // Output may straddle two cipher pieces. With 60000 bytes pending and 10000 produced,
            // 5536 fill the piece, which is encrypted and written, and 4464 start the next one.
            const size_t nTake = std::min(static_cast<size_t>(nProduced) - nFrom, m_Block.size() - rewrite.nPending);
            std::memcpy(m_Block.data() + rewrite.nPending, m_CompOut.data() + nFrom, nTake);
            rewrite.nPending += nTake;
            nFrom += nTake;
            if (rewrite.nPending == m_Block.size()) {
                if (!rewrite.pOutCipher->Encrypt(m_Block.data(), m_Block.data(), static_cast<uint32_t>(m_Block.size()),
                                                 error) ||
                    !Write(rewrite, m_Block.data(), m_Block.size(), error)) {
                    Checkpoint(error, 31);
                    return false;
                }
                // On return nPending is below the size of m_Block, and RecompressRegularData
                // relies on that room for its padding.
                rewrite.nPending = 0;
            }
        }
        if (!pZlib->ResetCompress(error)) {
            Checkpoint(error, 32);
            return false;
        }
        // The next output goes into m_CompOut again, so the previous bytes must have been copied
        // out by now.
        nProduced = pZlib->ContinueCompress(error);
    }
    return true;
}

bool CStoredFileRecompressor::RecompressRegularData(SRewrite& rewrite, CApiError& error)
{
    const extendfs::CDataHeader& header = rewrite.header;
    comp::CCompression* pZlib = m_Compressors.Get(comp::COMPRESSION_ZLIB, error);
    CEncryption* pIn = m_Ciphers.Get(header.encryptionType);
    // A second cipher object is needed although key and IV are the same: decryption and encryption
    // each chain over the whole stream, and the loop switches between them.
    rewrite.pOutCipher = CEncryptionCache::Create(header.encryptionType);
    if (pZlib == nullptr || !pZlib->InitCompress(m_CompOut.data(), static_cast<int32_t>(m_CompOut.size()), error)) {
        Checkpoint(error, 20);
        return false;
    }
    if (!SetFileKey(pIn, header.fileFlags, m_Keys, error) || !pIn->SetIV(header.encryptIv, error) ||
        !SetFileKey(rewrite.pOutCipher.get(), header.fileFlags, m_Keys, error) ||
        !rewrite.pOutCipher->SetIV(header.encryptIv, error) ||
        !rewrite.Reader().Seek(rewrite.nDataStart, 0, error)) {
        Checkpoint(error, 21);
        return false;
    }
    // A file without data stays without data; no padding block is made for it.
    if (rewrite.nDataStart >= rewrite.nDataEnd)
        return true;

    QvDataReader& reader = rewrite.Reader();
    rewrite.nPending = 0;
    int64_t nPosition = rewrite.nDataStart;
    while (nPosition < rewrite.nDataEnd) {
        if (StopRequested(error)) {
            Checkpoint(error, 22);
            return false;
        }
        if (ProgressDue()) {
            const CTranslatedLocalizedString text("QVERR_REGULAR_VALIDATION_IN_PROGRESS", CFormattableData(nPosition),
                                                  CFormattableData(rewrite.nDataEnd),
                                                  CFormattableData(rewrite.sPath));
            m_fnProgress(text.m_sText);
        }
        const int32_t nRead = static_cast<int32_t>(std::min<int64_t>(rewrite.nDataEnd - nPosition, kRecompressBuffer));
        const int32_t nGot = reader.Read(m_Input.data(), nRead, error);
        if (nGot != nRead) {
            if (nGot >= 0 || error.m_nNumber == 0)
                SetKeyError(error, kRecompressErrorType, "QVERR_SHORT_DATA_READ");
            Checkpoint(error, 23);
            return false;
        }
        // Decrypts in place. The IV is not set again between pieces, so they must be read in order
        // and without gaps.
        if (!pIn->Decrypt(m_Input.data(), m_Input.data(), static_cast<uint32_t>(nRead), error)) {
            Checkpoint(error, 24);
            return false;
        }
        nPosition += nRead;
        int32_t nProduced = 0;
        if (nPosition < rewrite.nDataEnd) {
            nProduced = pZlib->Compress(reinterpret_cast<const char*>(m_Input.data()), nRead, error);
        } else {
            // Only the last piece carries padding, and its last byte gives the length. With 65552
            // bytes of data the first 65536 go through Compress; if the remaining 16 end in a 4,
            // CompressBlock gets 12. A padding length of 0 passes and removes nothing.
            const int32_t nPad = m_Input[static_cast<size_t>(nRead) - 1];
            if (nPad > 16 || nPad > nRead) {
                SetKeyError(error, kRecompressErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nRead);
                Checkpoint(error, 25);
                return false;
            }
            nProduced = pZlib->CompressBlock(reinterpret_cast<const char*>(m_Input.data()), nRead - nPad, error);
        }
        if (!Drain(rewrite, nProduced, error))
            return false;
    }
    if (rewrite.nPending > 0) {
        const size_t nB = static_cast<size_t>(std::max<int32_t>(1, rewrite.pOutCipher->GetBlockSize()));
        // The fill is at least one byte and each fill byte holds its length: with blocks of 16,
        // 100 pending bytes get 12 and become 112, and 96 get a full 16.
        const size_t nFill = nB - (rewrite.nPending % nB);
        std::memset(m_Block.data() + rewrite.nPending, static_cast<int>(nFill), nFill);
        const size_t nLast = rewrite.nPending + nFill;
        std::vector<unsigned char> last(m_Block.begin(), m_Block.begin() + static_cast<std::ptrdiff_t>(nLast));
        if (!rewrite.pOutCipher->Encrypt(last.data(), last.data(), static_cast<uint32_t>(nLast), error) ||
            !Write(rewrite, last.data(), nLast, error)) {
            Checkpoint(error, 26);
            return false;
        }
        rewrite.nPending = 0;
    }
    return true;
}

bool CStoredFileRecompressor::RecompressDeltaData(SRewrite& rewrite, CApiError& error)
{
    const extendfs::CDataHeader& header = rewrite.header;
    CDeltaReader reader(m_pFS);
    // The delta reader works on the file that is already open, through the same holder.
    if (!reader.Open(rewrite.sPath, nullptr, error, rewrite.pHolder.get())) {
        Checkpoint(error, 40);
        return false;
    }
    // A copy, because its fields are changed and it is still needed after the reader is closed.
    // The data offset comes from the writer, since the new head may differ in length from the old
    // one.
    extendfs::CDeltaHeader delta = reader.m_DeltaHeader;
    delta.dataOffset = rewrite.pWriter->GetPosition();
    delta.formatVersion = 1;
    const int64_t nBlocks = reader.m_Info.m_nBlockCount;
    CReconstructInfo info;
    info.Reset();
    // The entries are taken over unchanged. That works because the loop below adds exactly one
    // block for each source block, in the same order, so block numbers stay the same.
    for (int64_t e = 0; e < reader.m_Info.m_nEntryCount; ++e) {
        int64_t nEntry = 0;
        if (!reader.m_Info.GetEntry(e, nEntry, error) || info.AddEntry(nEntry, error) < 0) {
            Checkpoint(error, 41);
            return false;
        }
    }
    std::vector<unsigned char> output;
    for (int64_t i = 0; i < nBlocks; ++i) {
        if (StopRequested(error)) {
            Checkpoint(error, 42);
            return false;
        }
        if (ProgressDue()) {
            const CTranslatedLocalizedString text("QVERR_DELTA_VALIDATION_IN_PROGRESS", CFormattableData(i),
                                                  CFormattableData(nBlocks), CFormattableData(rewrite.sPath));
            m_fnProgress(text.m_sText);
        }
        const int32_t nSize = reader.m_Info.m_Sizes.GetAt(static_cast<uint64_t>(i));
        uint8_t nType = reader.m_Info.m_Types.GetAt(static_cast<uint64_t>(i));
        if (nSize < 0) {
            SetKeyError(error, kRecompressErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", nSize);
            Checkpoint(error, 43);
            return false;
        }
        // An empty block is still recorded, as leaving it out would shift the numbers of the
        // blocks behind it.
        if (nSize == 0) {
            if (info.AddBlock(BlockAdler32(nullptr, 0), 0, nType, error) < 0) {
                Checkpoint(error, 44);
                return false;
            }
            continue;
        }
        // A block may be larger than the initial buffer, which then stays at the larger size.
        if (m_Input.size() < static_cast<size_t>(nSize))
            m_Input.resize(static_cast<size_t>(nSize));
        // The block comes back as stored, still encrypted. If its type already names a
        // compression, it is written out again byte for byte.
        if (!reader.ReadBlock(i, m_Input.data(), error, false)) {
            Checkpoint(error, 45);
            return false;
        }
        const unsigned char* pOut = m_Input.data();
        size_t nOut = static_cast<size_t>(nSize);
        // The low four bits of the type name the compression, 0 meaning none; bit 0x10 chooses
        // between the current cipher and the legacy one. Only the low bits change here, so the
        // rewritten block is encrypted with the same cipher it was read with.
        if ((nType & 0x0F) == 0) {
            CEncryption* pCipher =
                (nType & 0x10) != 0 ? m_Ciphers.Get(header.encryptionType) : m_Ciphers.GetLegacy(header.encryptionType);
            if (!SetFileKey(pCipher, header.fileFlags, m_Keys, error) || !pCipher->SetIV(header.encryptIv, error) ||
                !pCipher->Decrypt(m_Input.data(), m_Input.data(), static_cast<uint32_t>(nSize), error)) {
                Checkpoint(error, 46);
                return false;
            }
            // Unlike in the regular stream, the padding length stands in the first byte. A block
            // of 64 bytes that starts with 5 holds 64 - 1 - 5 = 58 bytes of content, beginning at
            // offset 1.
            const int32_t nPad = m_Input[0];
            if (nPad > 16 || 1 + nPad > nSize) {
                SetKeyError(error, kRecompressErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nSize);
                Checkpoint(error, 47);
                return false;
            }
            nType = static_cast<uint8_t>(nType | comp::COMPRESSION_ZLIB);
            comp::CCompression* pZlib = m_Compressors.Get(comp::COMPRESSION_ZLIB, error);
            // The compressor is started anew for each block, so every block is a complete stream
            // that can be unpacked without its neighbours.
            if (pZlib == nullptr ||
                !pZlib->InitCompress(m_CompOut.data(), static_cast<int32_t>(m_CompOut.size()), error)) {
                Checkpoint(error, 48);
                return false;
            }
            output.clear();
            int32_t nProduced =
                pZlib->CompressBlock(reinterpret_cast<const char*>(m_Input.data()) + 1, nSize - 1 - nPad, error);
            while (nProduced != comp::COMPRESSION_DONE) {
                if (nProduced < 0 || !pZlib->ResetCompress(error)) {
                    Checkpoint(error, 49);
                    return false;
                }
                // The output has to be copied before ContinueCompress, which fills m_CompOut
                // again.
                output.insert(output.end(), m_CompOut.begin(), m_CompOut.begin() + nProduced);
                nProduced = pZlib->ContinueCompress(error);
            }
            if (!output.empty()) {
                const size_t nB = static_cast<size_t>(std::max<int32_t>(1, pCipher->GetBlockSize()));
                // Compressed blocks carry no length byte and are filled up only when needed: with
                // cipher blocks of 16, 100 bytes become 112 and 96 stay 96.
                if (output.size() % nB != 0) {
                    const size_t nFill = nB - output.size() % nB;
                    output.insert(output.end(), nFill, static_cast<unsigned char>(nFill));
                }
                // The same cipher object has just decrypted the block, so the IV must be set
                // again; every block starts from the header's IV.
                if (!pCipher->SetIV(header.encryptIv, error) ||
                    !pCipher->Encrypt(output.data(), output.data(), static_cast<uint32_t>(output.size()), error)) {
                    Checkpoint(error, 50);
                    return false;
                }
            }
            // The compressed form is kept even when it is no shorter than the original, because
            // the type has already been changed.
            pOut = output.data();
            nOut = output.size();
        }
        // The checksum and size describe the bytes as stored, after compression and encryption,
        // and not the plain content.
        if (!Write(rewrite, pOut, nOut, error) ||
            info.AddBlock(BlockAdler32(pOut, nOut), static_cast<int32_t>(nOut), nType, error) < 0) {
            Checkpoint(error, 51);
            return false;
        }
    }
    reader.Close();

    // The counts come from the rebuilt tables, so they can be set only after the last block; this
    // is why the delta header follows the blocks.
    delta.firstTableCount = info.m_nEntryCount;
    delta.secondTableCount = info.m_nBlockCount;
    unsigned char encoded[kRecompressDeltaHeader];
    if (delta.Encode(encoded, sizeof(encoded), 2) != static_cast<int>(kRecompressDeltaHeader)) {
        SetKeyError(error, kRecompressErrorType, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
        Checkpoint(error, 52);
        return false;
    }
    if (!Write(rewrite, encoded, sizeof(encoded), error)) {
        Checkpoint(error, 53);
        return false;
    }
    // Called once all entries and blocks are in, since its packed output is what ReadOutput hands
    // over below.
    if (!info.Compress(error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kRecompressErrorType, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
        Checkpoint(error, 54);
        return false;
    }
    // Covers the delta header and the packed tables, but neither the length field itself nor a
    // signature.
    uint64_t nTotal = kRecompressDeltaHeader;
    for (;;) {
        // The tables are fetched in pieces of the buffer's size until 0 bytes come back. m_Input
        // is free for this, as the last block has been written.
        const size_t n = info.ReadOutput(m_Input.data(), m_Input.size());
        if (n == 0)
            break;
        if (!Write(rewrite, m_Input.data(), n, error)) {
            Checkpoint(error, 55);
            return false;
        }
        nTotal += n;
    }
    unsigned char length[8];
    // Stored with the lowest byte first on any platform. With 300 bytes of packed tables the total
    // is 340, or 0x154, and the field starts with 54 01, followed by zeros.
    for (int b = 0; b < 8; ++b)
        length[b] = static_cast<unsigned char>((nTotal >> (8 * b)) & 0xFF);
    if (!Write(rewrite, length, sizeof(length), error)) {
        Checkpoint(error, 56);
        return false;
    }
    return true;
}
