/*
 * Turns one stored file, or one library file, into a byte stream for the archiving server and
 * sends it in blocks of kBlockSize. SendFile and SendLibraryFile read the stored header, ask the
 * connection for a data reference, then append a record head and the data that its kind calls for:
 * plain bytes, a library reference, delta sections or a rebuilt file. What they append gathers in
 * the one request message that the methods share, so a sender handles one stream at a time. A
 * stream runs from StartStream through Append calls to EndStream, which sends the last block or a
 * cancel.
 */
#include "activity/archiving/zekfiledatasender.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/deltarestorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/links/zekarchiverconnection.h"
#include "system/stores/filestore.h"
#include "util/unicodeconv.h"

namespace zekfiledata {
namespace {

constexpr int32_t kErrorType = 0x301;
constexpr int kOpenForReading = 12;
// The FILETIME value of 1970-01-01, in 100-nanosecond ticks since 1601; it equals 11,644,473,600
// seconds.
constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;
constexpr int32_t kRestoredPiece = 65536;

// Closes what it holds: an entry of a file store or an opened stored file.
struct OpenedFile {
    // Set when the file store had the entry; pFile then stays null, since the path is opened only
    // without an entry.
    std::unique_ptr<QvBufferReader> pEntry;
    extendfs::ExtendBinaryFile* pFile = nullptr;
    ~OpenedFile()
    {
        if (pFile != nullptr)
            pFile->Release();
    }
    // The entry wins over the file; null when neither is set. The object keeps ownership, so the
    // reader must not outlive it.
    QvDataReader* Get() const { return pEntry ? static_cast<QvDataReader*>(pEntry.get()) : pFile; }
};

// Writes the low byte first by shifting, so the stream does not depend on the host's byte order:
// 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<unsigned char>& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>((n >> (8 * i)) & 0xFF));
}

void PutU64(std::vector<unsigned char>& out, uint64_t n)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>((n >> (8 * i)) & 0xFF));
}

void PutBytes(std::vector<unsigned char>& out, const void* p, size_t n)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    out.insert(out.end(), pBytes, pBytes + n);
}

// The record's head up to and including the second size: magic, version,
// id, aux flag, name, and the header's values.
void PutRecordHead(std::vector<unsigned char>& out, uint8_t nVersion, int64_t nId,
                   const extendfs::CDataHeader& header, const std::string& sName)
{
    PutBytes(out, "ZEK", 3);
    out.push_back(nVersion);
    out.insert(out.end(), 3, 0);
    // The record has four bytes for the id, so the low 32 bits are what is sent.
    PutU32(out, static_cast<uint32_t>(nId));
    out.push_back(header.auxFlag ? 1 : 0);
    out.insert(out.end(), 3, 0);
    // The length counts bytes of the converted name, not the characters counted in the stored
    // header.
    PutU32(out, static_cast<uint32_t>(sName.size()));
    PutBytes(out, sName.data(), sName.size());
    out.push_back(header.compressionType);
    out.push_back(header.encryptionType);
    PutU32(out, static_cast<uint32_t>(header.fileFlags));
    PutU32(out, static_cast<uint32_t>(header.fileAttributes));
    PutU32(out, static_cast<uint32_t>(header.backupTime));
    // The high half goes before the low half, though each half is written low byte first; one
    // PutU64 of the joined time would give a different byte order.
    PutU32(out, header.fileTime1High);
    PutU32(out, header.fileTime1Low);
    PutU32(out, header.modifyTimeHigh);
    PutU32(out, header.modifyTimeLow);
    PutU64(out, header.fileSize);
    PutU64(out, header.streamSize);
}

// The order of the tests matters: a file with both flags set is sent as a delta, because its data
// are delta blocks that need a base.
int StreamKind(uint64_t nFileFlags)
{
    if ((nFileFlags & extendfs::kFileFlagsDelta) != 0)
        return kZekStreamDelta;
    if ((nFileFlags & extendfs::kFileFlagsLibrary) != 0)
        return kZekStreamLibraryLink;
    return kZekStreamRegular;
}

// Reads exactly nCount bytes; a short read fails with pszShortKey.
bool ReadExactly(QvDataReader& reader, void* pOut, int64_t nCount, const char* pszShortKey, CApiError& error)
{
    auto* p = static_cast<unsigned char*>(pOut);
    int64_t nDone = 0;
    while (nDone < nCount) {
        // Read takes a 32-bit count, so larger requests are split into parts of at most 1 GiB.
        const auto nAsk = static_cast<int32_t>(std::min<int64_t>(nCount - nDone, 1 << 30));
        const int32_t n = reader.Read(p + nDone, nAsk, error);
        if (n < 0)
            return false;
        // Zero bytes before nCount is reached means the data ended early; without this test the
        // loop would not end. The caller's key tells which part was short.
        if (n == 0) {
            SetKeyError(error, kErrorType, pszShortKey);
            return false;
        }
        nDone += n;
    }
    return true;
}

// The 16 signature bytes at the file's end (zeros unless bSigned); the
// reader is back at its position afterwards.
bool ReadSignature(QvDataReader& reader, bool bSigned, unsigned char signature[16], CApiError& error)
{
    // Cleared first, so that an unsigned file still fills the 16-byte field in the stream.
    std::memset(signature, 0, 16);
    if (!bSigned)
        return true;
    const int64_t nPosition = reader.GetPosition();
    // With fewer than 16 bytes left, the seek from the end would land before the current position
    // and take header or name bytes for a signature.
    if (reader.GetSize() - nPosition < 16) {
        SetKeyError(error, kErrorType, "QVERR_SHORT_DIGISIG_READ");
        return false;
    }
    if (!reader.Seek(-16, 2, error))
        return false;
    if (!ReadExactly(reader, signature, 16, "QVERR_SHORT_DIGISIG_READ", error))
        return false;
    return reader.Seek(nPosition, 0, error);
}

}  // namespace
}  // namespace zekfiledata


// Joins the halves and counts whole seconds from 1970: 116444736010000000 gives 1. Earlier times
// come out negative, and an unset time of 0 gives -11644473600, not 0.
int64_t ZekFileTimeToUnix(uint32_t nLow, uint32_t nHigh)
{
    const int64_t nTime = static_cast<int64_t>((static_cast<uint64_t>(nHigh) << 32) | nLow);
    return (nTime - zekfiledata::kFileTimeOf1970) / 10000000;
}

// The path manager and the path cache are held as plain pointers and not freed here, so they must
// outlive the sender. The request message is made once and reused for each block.
CZekFileDataSender::CZekFileDataSender(CBasicPathManager* pPathManager,
                                       std::shared_ptr<CZekArchiverConnection> pConnection, int64_t nJobId,
                                       extendfs::CExtFSPath* pPathCache)
    : m_pPathManager(pPathManager),
      m_pConnection(std::move(pConnection)),
      m_nJobId(nJobId),
      m_pPathCache(pPathCache),
      m_pRequest(std::make_unique<ZekJobFileData_Request_Msg>())
{
}

// Defined here, where the request message is a complete type, as deleting it requires.
CZekFileDataSender::~CZekFileDataSender() = default;

// Must run before the first Append of a stream: it drops bytes left in the block by an earlier one
// and clears that stream's cancel text and block number.
void CZekFileDataSender::StartStream(int64_t nDataRef)
{
    m_nFill = 0;
    m_pRequest->m_Header.m_lDataRef = nDataRef;
    m_pRequest->m_Header.m_lBlockNo = 0;
    m_pRequest->m_Header.m_nDataLen = 0;
    m_pRequest->m_Header.m_sCancelText.clear();
}

// Copies the bytes into the shared block and sends it each time it fills, so callers may pass
// pieces of any length. With 10 bytes of room left, a piece of 25 fills and sends the block, then
// leaves 15 in the next. On success the block has room again; what is left in it goes out with
// EndStream.
bool CZekFileDataSender::Append(int64_t nDataRef, const void* pBytes, size_t nLength, CApiError& error)
{
    const auto* p = static_cast<const unsigned char*>(pBytes);
    ZekJobFileDataReq& block = m_pRequest->m_Header;
    auto postFull = [&]() {
        block.m_lJobId = m_nJobId;
        block.m_lDataRef = nDataRef;
        block.m_nDataLen = kBlockSize;
        m_nSentBytes += kBlockSize;
        int64_t nUnused = 0;
        // The fill is reset only after a successful send. After a failure the block stays full
        // until EndStream or StartStream resets it, and the caller must end the stream with bOk
        // false.
        if (!m_pConnection->SendFileData(*m_pRequest, kZekFileDataOpBlock, nUnused, error))
            return false;
        m_nFill = 0;
        return true;
    };
    while (nLength > 0) {
        // A full block is sent before more is copied, so nTake below is at least 1 and the loop
        // moves on.
        if (m_nFill == kBlockSize && !postFull())
            return false;
        const size_t nTake = std::min<size_t>(nLength, static_cast<size_t>(kBlockSize - m_nFill));
        std::memcpy(block.m_Data + m_nFill, p, nTake);
        m_nFill += static_cast<int64_t>(nTake);
        p += nTake;
        nLength -= nTake;
    }
    // Sends a block that the last piece filled exactly. A stream whose length is a multiple of
    // kBlockSize therefore ends with a last block of length 0.
    if (m_nFill == kBlockSize && !postFull())
        return false;
    return true;
}

// The caller owns the returned file and must Release it, which OpenedFile does. On null, error
// carries the path too.
extendfs::ExtendBinaryFile* CZekFileDataSender::OpenPath(const std::string& sPath, CApiError& error)
{
    extendfs::ScanModeInfo scanMode;
    scanMode.m_pPathCache = m_pPathCache;
    extendfs::ExtendBinaryFile* pFile =
        m_pPathManager->GetExtendFS()->OpenFile(sPath.c_str(), zekfiledata::kOpenForReading, error, scanMode);
    if (pFile == nullptr)
        error.AddErrorText(sPath.c_str());
    return pFile;
}

// Leaves the reader just behind the name, where the ACL begins; the callers work out ACL and data
// lengths from that position, so nothing more may be read here.
bool CZekFileDataSender::ReadHeaderAndName(QvDataReader& reader, const std::string& sPath,
                                           extendfs::CDataHeader& header, std::string& sName, CApiError& error)
{
    extendfs::InitDataHeader(header);
    if (!extendfs::ReadFileHeaderFromReader(reader, header, error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    // The header counts characters, which take two bytes each in a Unicode name: a length of 5
    // means 10 bytes to read.
    const uint32_t nBytes = header.nameLength * (header.nameIsUnicode ? 2u : 1u);
    // Checked before the buffer is allocated, so a damaged length cannot ask for a huge one.
    if (nBytes > kLongestNameBytes) {
        SetKeyError(error, zekfiledata::kErrorType, "QVERR_SHORT_FILE_NAME_READ");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    std::vector<char> name(nBytes);
    int64_t nDone = 0;
    while (nDone < nBytes) {
        const int32_t n = reader.Read(name.data() + nDone, static_cast<int32_t>(nBytes - nDone), error);
        if (n < 0) {
            error.AddErrorText(sPath.c_str());
            return false;
        }
        if (n == 0)
            break;
        nDone += n;
    }
    if (nDone < nBytes) {
        SetKeyError(error, zekfiledata::kErrorType, "QVERR_SHORT_FILE_NAME_READ");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    sName.clear();
    // A Unicode name is converted from its character count, not its byte count; another name is
    // taken byte for byte.
    if (header.nameIsUnicode)
        unicode2str(name.data(), sName, static_cast<int>(header.nameLength), true);
    else
        sName.assign(name.data(), name.size());
    return true;
}

// Every stream that was started has to come through here, also a failed one, so that the server
// gets either its last block or a cancel. Returns false after a cancel, which lets callers return
// the result directly.
bool CZekFileDataSender::EndStream(int64_t nDataRef, bool bOk, int64_t& nArchiveRef, CApiError& error)
{
    ZekJobFileDataReq& block = m_pRequest->m_Header;
    block.m_lJobId = m_nJobId;
    block.m_lDataRef = nDataRef;
    // Appends send a block as soon as it is full, so this is less than kBlockSize after a good
    // stream and may be 0.
    block.m_nDataLen = static_cast<int32_t>(m_nFill);
    m_nFill = 0;
    if (bOk) {
        block.m_sCancelText.clear();
        return m_pConnection->SendFileData(*m_pRequest, kZekFileDataOpLast, nArchiveRef, error);
    }
    // The bytes still in the block are of no use to a cancelled stream, so its length is set to 0
    // and the text alone tells the reason.
    block.m_nDataLen = 0;
    block.m_sCancelText = CTranslatedLocalizedString("QVERR_ZEK_FILE_CANCEL_BECAUSE_ERROR").m_sText;
    // The cancel gets an error object of its own, so that a failing send cannot overwrite the
    // error that made the stream fail. Its result is ignored, as the file has failed already.
    CApiError cancelError;
    int64_t nUnused = 0;
    m_pConnection->SendFileData(*m_pRequest, kZekFileDataOpCancel, nUnused, cancelError);
    return false;
}

// Copies exactly nCount bytes from the reader's position through m_Work; data that end early are
// an error, not a shorter file. A count of 0 sends nothing and succeeds.
bool CZekFileDataSender::CopyData(int64_t nDataRef, QvDataReader& reader, int64_t nCount,
                                  const ZekStopTest& isStopped, CApiError& error)
{
    // SendFile has sized the buffer before it gets here, but SendLibraryFile relies on this line.
    if (m_Work.size() < static_cast<size_t>(kPieceSize))
        m_Work.resize(kWorkBufferSize);
    while (nCount > 0) {
        const auto nAsk = static_cast<int32_t>(std::min<int64_t>(nCount, kPieceSize));
        const int32_t n = reader.Read(m_Work.data(), nAsk, error);
        if (n < 0)
            return false;
        if (n == 0) {
            SetKeyError(error, zekfiledata::kErrorType, "QVERR_DATA_COPY_SHORT_READ");
            return false;
        }
        if (!Append(nDataRef, m_Work.data(), static_cast<size_t>(n), error))
            return false;
        nCount -= n;
        // Tested after each piece, the last one included: a stop at that point still fails the
        // file and leads to a cancel.
        if (isStopped && isStopped()) {
            SetKeyError(error, zekfiledata::kErrorType, "QVERR_FILE_PROCESSING_STOPPED");
            return false;
        }
    }
    return true;
}

// Up to StartStream a failure just returns, as there is no stream to cancel yet; after it,
// failures clear bOk and run on to EndStream. nChainLength gets the number of delta steps below
// this generation on the server, 0 for anything not sent as a delta on a base.
bool CZekFileDataSender::SendFile(CFileStore* pStore, const StoredFileKey& key, const std::string& sPath,
                                  int64_t nZekDirId, int64_t nZekFileId, int64_t nBackupTime, int64_t nSize1,
                                  int64_t nSize2, const ZekStopTest& isStopped,
                                  const ZekGenerationMap& generations, const ZekLibraryMap& libraries,
                                  int64_t nMaxChainLength, int64_t& nArchiveRef, int64_t& nChainLength,
                                  CApiError& error)
{
    nChainLength = 0;
    zekfiledata::OpenedFile opened;
    if (pStore != nullptr) {
        // A store that cannot give the entry is no error of the file: its error is dropped and the
        // stored path is tried.
        CApiError storeError;
        opened.pEntry = pStore->OpenEntry(key.nFileId, key.nGeneration, storeError);
    }
    if (!opened.pEntry) {
        opened.pFile = OpenPath(sPath, error);
        if (opened.pFile == nullptr)
            return false;
    }
    QvDataReader& reader = *opened.Get();

    extendfs::CDataHeader header;
    std::string sName;
    if (!ReadHeaderAndName(reader, sPath, header, sName, error))
        return false;

    int64_t nDataRef = 0;
    // The header must be read before this call, because the query carries its two file times as
    // Unix seconds. The data reference it yields marks the blocks of this stream.
    if (!m_pConnection->QueryGeneration(m_nJobId, nZekDirId, nZekFileId, nBackupTime, nSize1, nSize2,
                                        ZekFileTimeToUnix(header.fileTime1Low, header.fileTime1High),
                                        ZekFileTimeToUnix(header.modifyTimeLow, header.modifyTimeHigh), nDataRef,
                                        error))
        return false;
    StartStream(nDataRef);

    const int nKind = zekfiledata::StreamKind(header.fileFlags);
    const bool bSecondCipher = (header.headerFlags & extendfs::kHeaderFlagSecondCipher) != 0;
    const bool bSigned = (header.fileFlags & extendfs::kFileFlagSigned) != 0;
    bool bOk = true;
    try {
        // Allocated after the stream was started, so a lack of memory has to go through the cancel
        // below rather than leave by a return.
        m_Work.assign(kWorkBufferSize, 0);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, zekfiledata::kErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kPieceSize));
        bOk = false;
    }
    if (bOk) {
        std::vector<unsigned char> record;
        // Version 3 announces the extra 17 bytes of the second cipher, its type and its IV;
        // version 2 records do not have them. The flag and the fields must stay in step, or the
        // fields behind them are read at wrong places.
        zekfiledata::PutRecordHead(record, static_cast<uint8_t>(bSecondCipher ? 3 : 2), key.nFileId, header, sName);
        record.push_back(static_cast<unsigned char>(nKind));
        zekfiledata::PutU32(record, static_cast<uint32_t>(header.headerFlags));
        zekfiledata::PutBytes(record, header.encryptIv, 16);
        if (bSecondCipher) {
            record.push_back(header.secondEncryptionType);
            zekfiledata::PutBytes(record, header.secondIv, 16);
        }
        // Last field of the record: 25 bytes follow the head in version 2 and 42 in version 3. The
        // ACL bytes come next, so exactly this many must be appended or the stream cancelled.
        zekfiledata::PutU32(record, static_cast<uint32_t>(header.aclLength));
        bOk = Append(nDataRef, record.data(), record.size(), error);
    }
    if (bOk && header.aclLength > 0) {
        // The ACL cannot be longer than what the file holds after the name.
        const int64_t nLeft = reader.GetSize() - reader.GetPosition();
        // Tested before the allocation, so that a damaged length ends as a short read and not as a
        // request for a huge buffer.
        if (static_cast<int64_t>(header.aclLength) > nLeft) {
            SetKeyError(error, zekfiledata::kErrorType, "QVERR_SHORT_ACL_READ");
            bOk = false;
        } else {
            try {
                std::vector<unsigned char> acl(static_cast<size_t>(header.aclLength));
                bOk = zekfiledata::ReadExactly(reader, acl.data(), static_cast<int64_t>(acl.size()), "QVERR_SHORT_ACL_READ",
                                  error) &&
                      Append(nDataRef, acl.data(), acl.size(), error);
            } catch (const std::bad_alloc&) {
                SetKeyError(error, zekfiledata::kErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(header.aclLength));
                bOk = false;
            }
        }
    }
    // The reader now stands behind the ACL, at the first byte of the file's data, which is where
    // the regular and the delta branch expect it.
    if (bOk) {
        if (nKind == kZekStreamRegular)
            bOk = SendRegularData(nDataRef, reader, bSigned, isStopped, error);
        else if (nKind == kZekStreamLibraryLink)
            bOk = SendLibraryReference(nDataRef, header.libraryLinkId, libraries, error);
        else
            bOk = SendDeltaData(nZekDirId, nZekFileId, nDataRef, key, sPath, reader, isStopped, generations, bSigned,
                                nMaxChainLength, nChainLength, error);
        if (!bOk)
            error.AddErrorText(sPath.c_str());
    }
    // A delta may have set its chain length before the stream failed; a later delta must not build
    // on it.
    if (!bOk)
        nChainLength = 0;
    return EndStream(nDataRef, bOk, nArchiveRef, error);
}

// Sends the 16 signature bytes, zeros when unsigned, and then the data without the signature at
// their end.
bool CZekFileDataSender::SendRegularData(int64_t nDataRef, QvDataReader& reader, bool bSigned,
                                         const ZekStopTest& isStopped, CApiError& error)
{
    unsigned char signature[16];
    if (!zekfiledata::ReadSignature(reader, bSigned, signature, error))
        return false;
    if (!Append(nDataRef, signature, sizeof signature, error))
        return false;
    // ReadSignature has put the reader back at the start of the data. With 1,000 bytes in the
    // file, position 200 and a signature, 784 are copied.
    const int64_t nCount = reader.GetSize() - reader.GetPosition() - (bSigned ? 16 : 0);
    return CopyData(nDataRef, reader, nCount, isStopped, error);
}

// Sends no file data, just the four-byte reference the server gave for the library file. That file
// must therefore be in the map before a file linking to it is sent; an id not found fails the
// file.
bool CZekFileDataSender::SendLibraryReference(int64_t nDataRef, int64_t nLibraryId, const ZekLibraryMap& libraries,
                                              CApiError& error)
{
    const auto found = libraries.find(nLibraryId);
    if (found == libraries.end()) {
        SetKeyError(error, zekfiledata::kErrorType, "QVERR_ZEK_LIBRARY_NOT_FOUND", nLibraryId);
        return false;
    }
    unsigned char reference[4];
    const auto nReference = static_cast<uint32_t>(found->second);
    // Low byte first, as in the record: reference 300 goes out as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        reference[i] = static_cast<unsigned char>((nReference >> (8 * i)) & 0xFF);
    return Append(nDataRef, reference, sizeof reference, error);
}

// Chooses between sending the delta as it is and sending the whole file rebuilt from its chain. As
// a delta it needs a base that the server holds, a chain below the limit and the same IV as the
// archived base. If one of these does not hold, the file is rebuilt; a failed query to the server
// fails it instead.
bool CZekFileDataSender::SendDeltaData(int64_t nZekDirId, int64_t nZekFileId, int64_t nDataRef,
                                       const StoredFileKey& key, const std::string& sPath, QvDataReader& reader,
                                       const ZekStopTest& isStopped, const ZekGenerationMap& generations,
                                       bool bSigned, int64_t nMaxChainLength, int64_t& nChainLength,
                                       CApiError& error)
{
    nChainLength = 0;
    unsigned char signature[16];
    if (!zekfiledata::ReadSignature(reader, bSigned, signature, error))
        return false;
    // The delta reader opens the path on its own, apart from the reader given, which served for
    // the signature.
    CDeltaReader delta(m_pPathManager->GetExtendFS());
    if (!delta.Open(sPath, nullptr, error, nullptr))
        return false;

    const int64_t nBase = delta.m_DeltaHeader.previousId;
    // A delta that names no previous generation is sent as it is, with base reference 0 and chain
    // length 0.
    bool bAsDelta = nBase == 0;
    int64_t nBaseRef = 0;
    int64_t nNewChain = 0;
    if (!bAsDelta) {
        const auto found = generations.find(nBase);
        // An archive reference of 0 means the base has none on the server to refer to. The limit
        // applies to the new chain: with a maximum of 5, a base of length 4 gives a delta of
        // length 5, while a base of length 5 leads to a rebuilt file of length 0.
        if (found != generations.end() && found->second.nArchiveRef != 0 &&
            found->second.nChainLength < nMaxChainLength) {
            std::array<unsigned char, 16> iv{};
            if (!m_pConnection->CheckFileEncryption(m_nJobId, nZekDirId, nZekFileId, found->second.nArchiveRef, iv,
                                                    error))
                return false;
            // The archived copy of the base may carry another IV than this delta, and then the two
            // cannot be joined as stored, so the delta is sent rebuilt.
            if (std::memcmp(iv.data(), delta.m_DataHeader.encryptIv, 16) == 0) {
                bAsDelta = true;
                nBaseRef = found->second.nArchiveRef;
                nNewChain = found->second.nChainLength + 1;
            }
        }
    }
    if (!bAsDelta) {
        delta.Close();
        // Eight zero bytes fill the place of the base reference and the previous backup time that
        // a real delta has here, so what follows starts at the same offset in both forms.
        const unsigned char zeros[8] = {};
        return Append(nDataRef, zeros, sizeof zeros, error) &&
               SendRebuiltDelta(nDataRef, key, sPath, signature, isStopped, error);
    }
    std::vector<unsigned char> prefix;
    zekfiledata::PutU32(prefix, static_cast<uint32_t>(nBaseRef));
    zekfiledata::PutU32(prefix, static_cast<uint32_t>(delta.m_DeltaHeader.previousBackupTime));
    if (!Append(nDataRef, prefix.data(), prefix.size(), error) ||
        !SendDeltaSections(nDataRef, delta, signature, isStopped, error))
        return false;
    // Set after the sections went through, so a failed delta leaves the 0 from the top.
    nChainLength = nNewChain;
    return true;
}

// Writes the delta in a fixed order: signature, the two counts, the entries, one type byte for
// each entry, the block sizes, then the blocks' bytes. The counts come first because the later
// sections carry no lengths of their own.
bool CZekFileDataSender::SendDeltaSections(int64_t nDataRef, CDeltaReader& delta, const unsigned char signature[16],
                                           const ZekStopTest& isStopped, CApiError& error)
{
    CReconstructInfo& info = delta.m_Info;
    const int64_t nEntries = info.m_nEntryCount;
    const int64_t nBlocks = info.m_nBlockCount;
    std::vector<unsigned char> staged;
    try {
        staged.reserve(kDeltaBufferSize);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, zekfiledata::kErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kDeltaBufferSize));
        return false;
    }
    // Gathers small values so that Append is not called for each number. Without bAlways it waits
    // for kDeltaFlushAt bytes; with it the rest goes out, which each section needs at its end,
    // since the blocks' bytes are appended directly and would otherwise overtake staged values.
    auto flush = [&](bool bAlways) {
        if (staged.empty() || (!bAlways && staged.size() < kDeltaFlushAt))
            return true;
        const bool bOk = Append(nDataRef, staged.data(), staged.size(), error);
        staged.clear();
        return bOk;
    };
    zekfiledata::PutBytes(staged, signature, 16);
    zekfiledata::PutU64(staged, static_cast<uint64_t>(nEntries));
    zekfiledata::PutU64(staged, static_cast<uint64_t>(nBlocks));
    if (!flush(true))
        return false;
    for (int64_t i = 0; i < nEntries; ++i) {
        int64_t nEntry = 0;
        if (!info.GetEntry(i, nEntry, error))
            return false;
        zekfiledata::PutU64(staged, static_cast<uint64_t>(nEntry));
        if (!flush(false))
            return false;
    }
    if (!flush(true))
        return false;
    // A second pass over the same entries: the types form a section of their own behind the
    // complete entry list.
    for (int64_t i = 0; i < nEntries; ++i) {
        int64_t nEntry = 0;
        if (!info.GetEntry(i, nEntry, error))
            return false;
        uint8_t nType = 0;
        if (nEntry < 0) {
            // A negative entry names a new block in this delta, counted from -1: entry -1 is block
            // 0 and entry -3 is block 2. Entries of 0 and above have no block here and get type 0.
            const int64_t nBlock = -nEntry - 1;
            // With 3 blocks the lowest valid entry is -3; -4 would give index 3, beyond the type
            // table.
            if (nBlock >= nBlocks) {
                SetKeyError(error, zekfiledata::kErrorType, "QVERR_INVALID_NEW_DELTA_BLOCK_INDEX", nBlock);
                return false;
            }
            if (!info.m_Types.GetAt(static_cast<uint64_t>(nBlock), nType, error))
                return false;
        }
        staged.push_back(nType);
        if (!flush(false))
            return false;
    }
    if (!flush(true))
        return false;
    for (int64_t i = 0; i < nBlocks; ++i) {
        int32_t nSize = 0;
        if (!info.m_Sizes.GetAt(static_cast<uint64_t>(i), nSize, error))
            return false;
        zekfiledata::PutU32(staged, static_cast<uint32_t>(nSize));
        if (!flush(false))
            return false;
    }
    if (!flush(true))
        return false;
    std::vector<unsigned char> block;
    for (int64_t i = 0; i < nBlocks; ++i) {
        int32_t nSize = 0;
        if (!info.m_Sizes.GetAt(static_cast<uint64_t>(i), nSize, error))
            return false;
        // A block of size 0 keeps its place in the size section but adds no bytes here.
        if (nSize > 0) {
            try {
                // The buffer grows and is reused for later blocks. Sizes are rounded up to whole
                // KiB, 5,000 to 5,120, with kDeltaBufferSize as the least, so slightly larger
                // blocks do not force a new allocation.
                if (block.size() < static_cast<size_t>(nSize))
                    block.resize(std::max(kDeltaBufferSize, (static_cast<size_t>(nSize) + 1023) / 1024 * 1024));
            } catch (const std::bad_alloc&) {
                SetKeyError(error, zekfiledata::kErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nSize));
                return false;
            }
            if (!delta.ReadBlock(i, block.data(), error, false) ||
                !Append(nDataRef, block.data(), static_cast<size_t>(nSize), error))
                return false;
        }
        if (isStopped && isStopped()) {
            SetKeyError(error, zekfiledata::kErrorType, "QVERR_FILE_PROCESSING_STOPPED");
            return false;
        }
    }
    return true;
}

// Sends the full file instead of the delta: the restorer joins the generation given by key with
// its bases and hands out the result piece by piece. The chain length stays 0, so later deltas can
// build on this generation afresh.
bool CZekFileDataSender::SendRebuiltDelta(int64_t nDataRef, const StoredFileKey& key, const std::string& sPath,
                                          const unsigned char signature[16], const ZekStopTest& isStopped,
                                          CApiError& error)
{
    std::vector<unsigned char> piece;
    try {
        piece.resize(zekfiledata::kRestoredPiece);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, zekfiledata::kErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                    static_cast<int64_t>(zekfiledata::kRestoredPiece));
        return false;
    }
    CDeltaRestorer restorer(m_pPathManager);
    restorer.SetScanHint(m_pPathCache);
    // The signature is handed to the restorer rather than appended here, and the header is skipped
    // because SendFile has already sent a record made from it.
    if (!restorer.Open(key, kRestoreArchiveStream, error, nullptr, 0) ||
        !restorer.SetSignatureAndSkipHeader(signature)) {
        // SetSignatureAndSkipHeader takes no error object, so its failure would otherwise be
        // reported without a number or text.
        if (error.m_nNumber == 0)
            SetKeyError(error, zekfiledata::kErrorType, "RODOZIRIZ_OPEN_FILE_ERR");
        error.AddErrorText(sPath.c_str());
        restorer.Close();
        return false;
    }
    bool bEnd = false;
    while (!bEnd) {
        const int n = restorer.Read(piece.data(), zekfiledata::kRestoredPiece, bEnd, error);
        if (n < 0) {
            error.AddErrorText(sPath.c_str());
            restorer.Close();
            return false;
        }
        // Appended before bEnd is looked at, as the last read may return bytes and set bEnd
        // together.
        if (n > 0 && !Append(nDataRef, piece.data(), static_cast<size_t>(n), error)) {
            restorer.Close();
            return false;
        }
        // Not asked once the end is reached, so a stop that comes after the last piece does not
        // fail a finished file.
        if (!bEnd && isStopped && isStopped()) {
            SetKeyError(error, zekfiledata::kErrorType, "QVERR_FILE_PROCESSING_STOPPED");
            restorer.Close();
            return false;
        }
        // A read of 0 bytes ends the loop even without bEnd; otherwise it could go round forever.
        if (n == 0 && !bEnd)
            bEnd = true;
    }
    restorer.Close();
    return true;
}

// Registers a library file by signature and size, and sends its content only if the server does
// not know it yet. nArchiveRef is then what SendLibraryReference needs for files that link to it.
bool CZekFileDataSender::SendLibraryFile(int64_t nAccountId, int64_t nClientId, int64_t nLibraryId,
                                         const ZekStopTest& isStopped, int64_t& nArchiveRef, CApiError& error)
{
    unsigned char fullSignature[16] = {};
    double dSize = 0;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT full_sig, file_size FROM public_files WHERE pub_id = :id";
        select.SetLong(":id", nLibraryId);
        // The query has its own error object; -2 stands in when it failed without a number, so the
        // caller does not see a failure with number 0.
        CApiError queryError;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, queryError);
        if (!rows) {
            error = queryError;
            if (error.m_nNumber == 0)
                error.m_nNumber = -2;
            return false;
        }
        // Without its row the library file is not known here: never
        // registered under a zero signature.
        if (rows->Next() != 0) {
            SetKeyError(error, zekfiledata::kErrorType, "QVERR_LIBRARY_NOT_FOUND", nLibraryId, nAccountId, nClientId);
            return false;
        }
        if (!rows->isNULL(0))
            rows->getBinary(0, reinterpret_cast<char*>(fullSignature), sizeof fullSignature);
        // Read as a double, which holds whole numbers exactly up to 2 to the power of 53.
        rows->getDouble(1, dSize);
    }
    const auto nSize = static_cast<int64_t>(dSize);

    int64_t nKnown = 0;
    if (!m_pConnection->SendLibraryFile(m_nJobId, nLibraryId, fullSignature, nSize, nKnown, error))
        return false;
    // A value of 1 or more is the reference of a copy the server already has, so no file is opened
    // and no stream started.
    if (nKnown >= 1) {
        nArchiveRef = nKnown;
        return true;
    }

    // The system's, the customer's, then the client's library.
    const struct {
        int64_t nAccount;
        int64_t nClient;
        unsigned char nLocation;
    } libraries[] = {{0, 0, 3}, {nAccountId, 0, 2}, {nAccountId, nClientId, 1}};
    std::string sPath;
    unsigned char nLocation = 0;
    // The first place where the file exists wins, so a system library hides a customer's or
    // client's file of the same id. An error while looking counts as not found there, and the
    // search goes on.
    for (const auto& library : libraries) {
        std::string sCandidate;
        m_pPathManager->GetIdDirName(sCandidate, library.nAccount, library.nClient, nLibraryId);
        CApiError existsError;
        extendfs::ScanModeInfo scanMode;
        scanMode.m_pPathCache = m_pPathCache;
        if (m_pPathManager->GetExtendFS()->CheckExists(sCandidate.c_str(), existsError, nullptr, scanMode)) {
            sPath = sCandidate;
            nLocation = library.nLocation;
            break;
        }
    }
    // The three places use 3, 2 and 1, which leaves 0 free to mean that none had the file.
    if (nLocation == 0) {
        SetKeyError(error, zekfiledata::kErrorType, "QVERR_LIBRARY_NOT_FOUND", nLibraryId, nAccountId, nClientId);
        return false;
    }

    zekfiledata::OpenedFile opened;
    opened.pFile = OpenPath(sPath, error);
    if (opened.pFile == nullptr)
        return false;
    QvDataReader& reader = *opened.pFile;
    extendfs::CDataHeader header;
    std::string sName;
    if (!ReadHeaderAndName(reader, sPath, header, sName, error))
        return false;

    int64_t nDataRef = 0;
    if (!m_pConnection->QueryLibraryFile(m_nJobId, nLibraryId, fullSignature, nSize, nDataRef, error))
        return false;
    StartStream(nDataRef);

    const bool bSigned = (header.fileFlags & extendfs::kFileFlagSigned) != 0;
    unsigned char signature[16];
    // Reads at the end and comes back, so the position is still behind the name and the ACL is not
    // yet skipped.
    bool bOk = zekfiledata::ReadSignature(reader, bSigned, signature, error);
    if (bOk) {
        std::vector<unsigned char> record;
        zekfiledata::PutRecordHead(record, 2, nLibraryId, header, sName);
        record.push_back(kZekStreamLibraryFile);
        // The record is written as version 2, which has no fields for a second cipher, so the flag
        // that would announce them is taken out.
        zekfiledata::PutU32(record, static_cast<uint32_t>(header.headerFlags & ~extendfs::kHeaderFlagSecondCipher));
        zekfiledata::PutBytes(record, header.encryptIv, 16);
        zekfiledata::PutBytes(record, fullSignature, 16);
        record.push_back(nLocation);
        zekfiledata::PutBytes(record, signature, 16);
        bOk = Append(nDataRef, record.data(), record.size(), error);
    }
    if (bOk) {
        // A library file goes without its ACL, so both the ACL and the signature are taken off:
        // size 1,000, position 100, an ACL of 200 and a signature leave 684 bytes. A negative
        // result means the ACL length claims more than the file holds.
        const int64_t nCount =
            reader.GetSize() - reader.GetPosition() - static_cast<int64_t>(header.aclLength) - (bSigned ? 16 : 0);
        if (nCount < 0) {
            SetKeyError(error, zekfiledata::kErrorType, "QVERR_SHORT_ACL_READ");
            bOk = false;
        } else {
            // Moves past the ACL from the current position, so the copy starts at the data.
            bOk = reader.Seek(static_cast<int64_t>(header.aclLength), 1, error) &&
                  CopyData(nDataRef, reader, nCount, isStopped, error);
        }
    }
    if (!bOk)
        error.AddErrorText(sPath.c_str());
    return EndStream(nDataRef, bOk, nArchiveRef, error);
}
