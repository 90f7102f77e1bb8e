// CStoredFileValidator: one stored generation checked against its signature.
#include "activity/validation/storedvalidation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "activity/common/filekeyslots.h"
#include "api/dataencryption.h"
#include "extendfs/announceddata.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/librarylink.h"
#include "system/stores/wholeunitread.h"
#include "system/streams/stoppable.h"

namespace {

constexpr int32_t kValidateErrorType = 0x301;
constexpr int32_t kValidateWarningType = 0x201;
constexpr uint64_t kValidateLibraryBits = 0xE0000;
constexpr uint64_t kValidateDeltaBits = 0xC000;
constexpr uint64_t kValidatePieceFlag = 0x20;
constexpr int32_t kValidateSignature = 16;
constexpr int32_t kSubBlockHead = 3;
constexpr int32_t kMaxPadding = 16;

// The category of a system error (an errno of a file call).
constexpr int kSystemErrorKind = 7;

int64_t ValidationKeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

struct HolderRelease {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Signature digest

void CFileSignatureCalculator::Reset(uint32_t nPiece)
{
    m_nPiece = nPiece;
    m_nInPiece = 0;
    Md5ContextStart(m_Outer);
    Md5ContextStart(m_Inner);
}

void CFileSignatureCalculator::Add(const void* pData, size_t nLength)
{
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    if (m_nPiece == 0) {
        while (nLength > 0) {
            const uint32_t nStep = static_cast<uint32_t>(std::min<size_t>(nLength, 1u << 30));
            Md5ContextAdd(m_Outer, p, nStep);
            p += nStep;
            nLength -= nStep;
        }
        return;
    }
    while (nLength > 0) {
        const uint32_t nStep = static_cast<uint32_t>(std::min<size_t>(nLength, m_nPiece - m_nInPiece));
        Md5ContextAdd(m_Inner, p, nStep);
        m_nInPiece += nStep;
        p += nStep;
        nLength -= nStep;
        if (m_nInPiece == m_nPiece) {
            unsigned char inner[16];
            Md5ContextFinish(inner, m_Inner);
            Md5ContextAdd(m_Outer, inner, sizeof(inner));
            Md5ContextStart(m_Inner);
            m_nInPiece = 0;
        }
    }
}

void CFileSignatureCalculator::Finish(unsigned char digest[16])
{
    if (m_nPiece != 0 && m_nInPiece > 0) {
        unsigned char inner[16];
        Md5ContextFinish(inner, m_Inner);
        Md5ContextAdd(m_Outer, inner, sizeof(inner));
        m_nInPiece = 0;
    }
    Md5ContextFinish(digest, m_Outer);
}

// ---------------------------------------------------------------------------

namespace {

// Catalogue failures of a check (kind 1) that only get reported: no
// signature, a stop, exhausted memory, a missing account key, no LZO plug-in.
bool IsReportedOnly(const CApiError& error)
{
    for (const char* pszKey : {"RODOZIRIZ_NO_SIGNATURE_ERR", "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP",
                               "QVERR_NOT_ENOUGH_MEMORY", "RODOZIRIZ_REQ_ACCOUNT_KEY_ERR",
                               "RODOZIRIZ_LZOPNOTAVAILABLE_ERR"}) {
        if (error.m_nNumber == ValidationKeyNumber(pszKey))
            return true;
    }
    return false;
}

// Catalogue failures to read what is stored (kind 1): short reads and early
// ends of every part, failed reads, seeks and opens, a missing file.
bool IsUnreadStoredData(const CApiError& error)
{
    for (const char* pszKey :
         {"QVERR_SHORT_DATA_READ", "QVERR_SHORT_DIGISIG_READ", "QVERR_SHORT_FILE_HEADER_READ",
          "QVERR_SHORT_FILE_NAME_READ", "QVERR_SHORT_ACL_READ", "QVERR_SHORT_DELTA_HEADER",
          "QVERR_SHORT_DELTA_IDEXES", "QVERR_SHORT_DELTA_BLOCK_SIZE", "QVERR_SHORT_LINK_DATA_READ",
          "QVERR_SHORT_LINK_HEADER", "QVERR_DATA_COPY_SHORT_READ", "QVERR_VECTOR_SHORT_READ", "QVERR_FAILED_READ",
          "RODOZIRIZ_DATA_BLOCK_READ_ERR", "QVERR_INVALID_SEEK_OFFSET", "QVERR_FILE_NOT_OPEN_READ",
          "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR", "QVERR_FAILED_GET_FILE_HEADER"}) {
        if (error.m_nNumber == ValidationKeyNumber(pszKey))
            return true;
    }
    return false;
}

bool IsCatalogueFailure(const CApiError& error)
{
    return error.m_nNumber != 0 && (error.m_nType & 0xFF) == 1;
}

}  // namespace

bool IsProvenValidationDamage(const CApiError& error)
{
    return IsCatalogueFailure(error) && !IsReportedOnly(error) && !IsUnreadStoredData(error);
}

bool IsValidationReadFailure(const CApiError& error)
{
    if (error.m_nNumber == 0)
        return false;
    if ((error.m_nType & 0xFF) == kSystemErrorKind)
        return error.m_nNumber != ENOENT;
    return IsCatalogueFailure(error) && IsUnreadStoredData(error) &&
           error.m_nNumber != ValidationKeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
}

// The file being read: the generation's own, or the library file a link
// led to.
struct CStoredFileValidator::SOpenFile {
    std::string sPath;
    std::unique_ptr<QvDataReaderRef, HolderRelease> pHolder;
    extendfs::CDataHeader header;
    QvDataReader& Reader() const { return *pHolder->Get(); }
};

CStoredFileValidator::CStoredFileValidator(IStoppableErrorHolder* pOwner, CBasicPathManager* pPathManager,
                                           const SFileKeySlots& keys, int64_t nAccountId, int64_t nClientId)
    : m_pOwner(pOwner), m_pPathManager(pPathManager), m_Keys(keys), m_nAccountID(nAccountId),
      m_nClientID(nClientId)
{
    m_Input.resize(kInputSize);
    m_Output.resize(kOutputSize);
}

CStoredFileValidator::~CStoredFileValidator() = default;

void CStoredFileValidator::Checkpoint(CApiError& error, int nPoint)
{
    AddCheckpointText(error, kSource, nPoint);
}

bool CStoredFileValidator::StopRequested(CApiError& error)
{
    if (m_pOwner == nullptr || !m_pOwner->IsStopRequested())
        return false;
    SetKeyError(error, kValidateErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    return true;
}

bool CStoredFileValidator::StopOrReportRegular(const SOpenFile& file, int64_t nPosition, int64_t nDataEnd,
                                               CApiError& error)
{
    if (StopRequested(error))
        return true;
    if (ProgressDue()) {
        const CTranslatedLocalizedString text("QVERR_REGULAR_VALIDATION_IN_PROGRESS", CFormattableData(nPosition),
                                              CFormattableData(nDataEnd), CFormattableData(file.sPath));
        m_fnProgress(text.m_sText);
    }
    return false;
}

bool CStoredFileValidator::ProgressDue()
{
    if (!m_fnProgress)
        return false;
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    if (nNow == m_nLastProgress)
        return false;
    m_nLastProgress = nNow;
    return true;
}

int64_t CStoredFileValidator::TakeDecodedBytes()
{
    const int64_t n = m_nDecodedBytes;
    m_nDecodedBytes = 0;
    return n;
}

bool CStoredFileValidator::CheckStoredFile(const StoredFileKey& key, const std::string& sPath,
                                           QvDataReaderRef* pHolder, SValidatedGeneration& out, CApiError& error)
{
    out = SValidatedGeneration();
    if (pHolder == nullptr || pHolder->Get() == nullptr) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kValidateErrorType, "QVERR_FAILED_GET_FILE_HEADER");
        Checkpoint(error, 101);
        return false;
    }
    SOpenFile file;
    file.sPath = sPath;
    file.pHolder.reset(pHolder->AddRef());
    out.nStoredSize = file.Reader().GetSize();
    if (!file.Reader().Seek(0, 0, error) || !extendfs::ReadFileHeaderFromReader(file.Reader(), file.header, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kValidateErrorType, "QVERR_FAILED_GET_FILE_HEADER");
        Checkpoint(error, 102);
        return false;
    }
    const extendfs::CDataHeader own = file.header;
    out.bHeaderRead = true;
    out.header = own;
    out.nFlags = own.fileFlags;
    out.nNextLink = own.libraryLinkId;
    out.nLibraryId = own.libraryLinkId;
    out.nProtectedSize = own.fileSize;

    if ((own.fileFlags & kValidateLibraryBits) != 0 && !FollowLibraryLink(file, out.bLibraryUnopened, error)) {
        Checkpoint(error, 103);
        return false;
    }
    const extendfs::CDataHeader& header = file.header;
    const int64_t nNameBytes =
        static_cast<int64_t>(header.nameLength) * (header.nameIsUnicode ? 2 : 1);
    const int64_t nDataStart = file.Reader().GetPosition() + nNameBytes + static_cast<int64_t>(header.aclLength);
    const int64_t nFileSize = file.Reader().GetSize();

    // A file that ends before the length its header announces is damaged,
    // whatever it still holds (a delta file's entries are held to the same
    // rule by the restorer that reads them).
    const bool bSigned = (header.fileFlags & extendfs::kFileFlagSigned) != 0;
    if ((header.fileFlags & kValidateDeltaBits) == 0 &&
        !extendfs::CheckStoredDataLength(header, nFileSize - nDataStart - (bSigned ? kValidateSignature : 0),
                                         file.sPath, error)) {
        Checkpoint(error, 111);
        return false;
    }

    if (!bSigned) {
        if (nDataStart >= nFileSize)
            return true;
        SetKeyError(error, kValidateWarningType, "RODOZIRIZ_NO_SIGNATURE_ERR");
        Checkpoint(error, 104);
        return false;
    }

    unsigned char signature[kValidateSignature];
    if (!file.Reader().Seek(-kValidateSignature, 2, error)) {
        Checkpoint(error, 105);
        return false;
    }
    const int64_t nDataEnd = file.Reader().GetPosition();
    const int32_t nGot = file.Reader().Read(signature, kValidateSignature, error);
    if (nGot != kValidateSignature) {
        if (nGot >= 0 || error.m_nNumber == 0)
            SetKeyError(error, kValidateErrorType, "QVERR_SHORT_DIGISIG_READ");
        Checkpoint(error, 106);
        return false;
    }
    if (nDataEnd < nDataStart) {
        SetKeyError(error, kValidateErrorType, "QVERR_SHORT_DIGISIG_READ");
        Checkpoint(error, 107);
        return false;
    }
    CEncryption* pCipher = m_Ciphers.Get(header.encryptionType);
    if (!SetFileKey(pCipher, header.fileFlags, m_Keys, error) || !pCipher->SetIV(header.encryptIv, error) ||
        !pCipher->Decrypt(signature, signature, kValidateSignature, error)) {
        Checkpoint(error, 108);
        return false;
    }

    CFileSignatureCalculator digest((header.headerFlags & kValidatePieceFlag) != 0 ? kDigestPiece : 0);
    int64_t nPreviousLink = 0;
    const bool bDelta = (header.fileFlags & kValidateDeltaBits) != 0;
    if (!(bDelta ? ValidateDeltaData(digest, key, file, nPreviousLink, error)
                 : ValidateRegularData(digest, file, nDataStart, nDataEnd, error))) {
        Checkpoint(error, 109);
        return false;
    }
    file.pHolder.reset();
    unsigned char computed[16];
    digest.Finish(computed);
    if (std::memcmp(computed, signature, sizeof(computed)) != 0) {
        SetKeyError(error, kValidateErrorType, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR");
        Checkpoint(error, 110);
        return false;
    }
    if ((own.fileFlags & kValidateDeltaBits) != 0 && (own.fileFlags & kValidateLibraryBits) == 0) {
        out.bHasDeltaRecord = true;
        ValidatedDeltaInfo& record = out.deltaRecord;
        record.nBackupTime = own.backupTime;
        record.nGeneration = key.nGeneration;
        record.nNextLink = own.libraryLinkId;
        record.nFlags = static_cast<int64_t>(own.fileFlags);
        record.nPreviousLink = nPreviousLink;
        record.sPath = sPath;
        std::memcpy(record.iv, own.encryptIv, sizeof(record.iv));
    }
    return true;
}

bool CStoredFileValidator::FollowLibraryLink(SOpenFile& file, bool& bUnopened, CApiError& error)
{
    bUnopened = false;
    const extendfs::CDataHeader link = file.header;
    file.pHolder.reset();
    storeditems::SLibraryChainFile library;
    switch (storeditems::OpenLibraryChain(*m_pPathManager, link, m_nAccountID, m_nClientID, nullptr, library, error)) {
    case storeditems::LibraryChainEnd::kReached:
        file.pHolder.reset(library.pFile);
        file.sPath = library.sPath;
        file.header = library.header;
        return true;
    case storeditems::LibraryChainEnd::kConflictingTypes:
        Checkpoint(error, 201);
        return false;
    case storeditems::LibraryChainEnd::kNotClimbing:
        Checkpoint(error, 202);
        return false;
    case storeditems::LibraryChainEnd::kOpenFailed:
        bUnopened = true;
        error.AddErrorText(library.sPath.c_str());
        Checkpoint(error, 203);
        return false;
    case storeditems::LibraryChainEnd::kHeaderFailed:
        break;
    }
    if (error.m_nNumber == 0)
        SetKeyError(error, kValidateErrorType, "QVERR_FAILED_GET_FILE_HEADER");
    error.AddErrorText(library.sPath.c_str());
    Checkpoint(error, 204);
    return false;
}

bool CStoredFileValidator::ValidateRegularData(CFileSignatureCalculator& digest, SOpenFile& file, int64_t nDataStart,
                                               int64_t nDataEnd, CApiError& error)
{
    const extendfs::CDataHeader& header = file.header;
    const int32_t nCode = header.compressionType;
    comp::CCompression* pCompressor = m_Compressors.Get(nCode, error);
    if (pCompressor == nullptr || !pCompressor->InitDecompress(m_Output.data(), kOutputSize, error)) {
        Checkpoint(error, 301);
        return false;
    }
    CEncryption* pCipher = m_Ciphers.Get(header.encryptionType);
    if (!SetFileKey(pCipher, header.fileFlags, m_Keys, error) || !pCipher->SetIV(header.encryptIv, error) ||
        !file.Reader().Seek(nDataStart, 0, error)) {
        Checkpoint(error, 302);
        return false;
    }
    if (nDataStart >= nDataEnd)
        return true;
    if (nCode == comp::COMPRESSION_LZO_ALT)
        return ValidateWholeUnit(digest, file, *pCipher, *pCompressor, nDataStart, nDataEnd, error);
    // Chunks stay whole cipher blocks, so that a carried partial sub-block
    // never splits one.
    const int32_t nBlock = std::max<int32_t>(1, pCipher->GetBlockSize());
    int64_t nPosition = nDataStart;
    int32_t nCarried = 0;
    while (nPosition < nDataEnd) {
        if (StopOrReportRegular(file, nPosition, nDataEnd, error)) {
            Checkpoint(error, 303);
            return false;
        }
        int32_t nRoom = kInputSize - nCarried;
        if (nDataEnd - nPosition > nRoom)
            nRoom -= nRoom % nBlock;
        if (nRoom <= 0) {
            // A sub-block longer than the whole buffer can never complete.
            SetKeyError(error, kValidateErrorType, "QVERR_INVALID_SUBBLOCK_LENGTH", nCarried, 0);
            Checkpoint(error, 304);
            return false;
        }
        const int32_t nRead = static_cast<int32_t>(std::min<int64_t>(nDataEnd - nPosition, nRoom));
        char* pNew = m_Input.data() + nCarried;
        const int32_t nGot = file.Reader().Read(pNew, nRead, error);
        if (nGot != nRead) {
            if (nGot >= 0 || error.m_nNumber == 0)
                SetKeyError(error, kValidateErrorType, "QVERR_SHORT_DATA_READ");
            Checkpoint(error, 305);
            return false;
        }
        unsigned char* pBytes = reinterpret_cast<unsigned char*>(pNew);
        if (!pCipher->Decrypt(pBytes, pBytes, static_cast<uint32_t>(nRead), error)) {
            Checkpoint(error, 306);
            return false;
        }
        nPosition += nRead;
        int32_t nLength = nCarried + nRead;
        nCarried = 0;
        if (nCode == comp::COMPRESSION_NONE) {
            if (nPosition >= nDataEnd) {
                const int32_t nPad = static_cast<unsigned char>(m_Input[static_cast<size_t>(nLength) - 1]);
                // A count beyond the chunk leaves nothing to digest; the
                // signature then tells whether the data is whole.
                if (nPad > kMaxPadding) {
                    SetKeyError(error, kValidateErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
                    Checkpoint(error, 307);
                    return false;
                }
                nLength -= nPad;
            }
            if (!DecompressAndDigest(digest, m_Input.data(), nLength, pCompressor, error)) {
                Checkpoint(error, 308);
                return false;
            }
        } else if (nCode == comp::COMPRESSION_LZO) {
            if (!DecompressSegments(digest, m_Input.data(), nLength, nCarried, error)) {
                Checkpoint(error, 309);
                return false;
            }
        } else if (!DecompressAndDigest(digest, m_Input.data(), nLength, pCompressor, error)) {
            Checkpoint(error, 310);
            return false;
        }
    }
    // Bytes of an unfinished last sub-block are not data: what they would
    // have held is missing from the digest, so the signature decides.
    return true;
}

bool CStoredFileValidator::ValidateWholeUnit(CFileSignatureCalculator& digest, SOpenFile& file, CEncryption& cipher,
                                             comp::CCompression& compressor, int64_t nDataStart, int64_t nDataEnd,
                                             CApiError& error)
{
    // The checkpoint of each step the unit may fail at (none, too large,
    // memory, stop, short read, decipher, restore).
    static constexpr int kPoints[] = {0, 321, 322, 323, 324, 325, 326};
    storeditems::SWholeUnitRead how;
    how.nErrorType = kValidateErrorType;
    how.nPieceBytes = kInputSize;
    how.fnBeforePiece = [&](int64_t nPosition, CApiError& stopError) {
        return StopOrReportRegular(file, nPosition, nDataEnd, stopError);
    };
    std::vector<char> plain;
    const storeditems::WholeUnitStep eStep = storeditems::RestoreWholeUnit(
        file.Reader(), cipher, compressor, file.header, nDataStart, nDataEnd, how, plain, error);
    if (eStep != storeditems::WholeUnitStep::kNone) {
        Checkpoint(error, kPoints[static_cast<int>(eStep)]);
        return false;
    }
    digest.Add(plain.data(), plain.size());
    m_nDecodedBytes += static_cast<int64_t>(plain.size());
    return true;
}

bool CStoredFileValidator::ValidateDeltaData(CFileSignatureCalculator& digest, const StoredFileKey& key, SOpenFile& file,
                                             int64_t& nPreviousLink, CApiError& error)
{
    const extendfs::CDataHeader& header = file.header;
    CDeltaRestorer restorer(m_pPathManager);
    if (!restorer.Open(key, 7, error, file.pHolder.get(), 0)) {
        Checkpoint(error, 401);
        return false;
    }
    CDeltaReader* pTop = restorer.GetTopDeltaReader(error);
    if (pTop == nullptr) {
        Checkpoint(error, 402);
        return false;
    }
    nPreviousLink = pTop->m_DeltaHeader.previousId;
    const int64_t nBlocks = restorer.GetEntryCount();
    std::vector<unsigned char> block;
    for (int64_t i = 0; i < nBlocks; ++i) {
        if (StopRequested(error)) {
            Checkpoint(error, 403);
            return false;
        }
        if (ProgressDue()) {
            const CTranslatedLocalizedString text("QVERR_DELTA_VALIDATION_IN_PROGRESS", CFormattableData(i),
                                                  CFormattableData(nBlocks), CFormattableData(file.sPath));
            m_fnProgress(text.m_sText);
        }
        int64_t nChainIndex = 0;
        int64_t nBlock = 0;
        CDeltaReader* pReader = restorer.LocateBlock(i, nChainIndex, nBlock, error);
        if (pReader == nullptr) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kValidateErrorType, "QVERR_FAILED_FIND_DELTA_BLOCK", i);
            Checkpoint(error, 404);
            return false;
        }
        const int64_t nSize = static_cast<int32_t>(pReader->m_Info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock)));
        const uint8_t nType = pReader->m_Info.m_Types.GetAt(static_cast<uint64_t>(nBlock));
        if (nSize < 0) {
            SetKeyError(error, kValidateErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", nSize);
            Checkpoint(error, 405);
            return false;
        }
        if (nSize == 0)
            continue;
        if (block.size() < static_cast<size_t>(nSize)) {
            try {
                block.resize((static_cast<size_t>(nSize) + 1023) / 1024 * 1024);
            } catch (const std::bad_alloc&) {
                SetKeyError(error, kValidateErrorType, "QVERR_NOT_ENOUGH_MEMORY", nSize);
                Checkpoint(error, 406);
                return false;
            }
        }
        if (!pReader->ReadBlock(nBlock, block.data(), error, false)) {
            Checkpoint(error, 407);
            return false;
        }
        CEncryption* pCipher =
            (nType & 0x10) != 0 ? m_Ciphers.Get(header.encryptionType) : m_Ciphers.GetLegacy(header.encryptionType);
        if (!SetFileKey(pCipher, header.fileFlags, m_Keys, error) || !pCipher->SetIV(header.encryptIv, error) ||
            !pCipher->Decrypt(block.data(), block.data(), static_cast<uint32_t>(nSize), error)) {
            Checkpoint(error, 408);
            return false;
        }
        const int32_t nCode = nType & 0x0F;
        comp::CCompression* pCompressor = m_Compressors.Get(nCode, error);
        if (pCompressor == nullptr || !pCompressor->InitDecompress(m_Output.data(), kOutputSize, error)) {
            Checkpoint(error, 409);
            return false;
        }
        const char* pBytes = reinterpret_cast<const char*>(block.data());
        const int32_t nLength = static_cast<int32_t>(nSize);
        bool bOk = false;
        if (nCode == comp::COMPRESSION_NONE || nCode == comp::COMPRESSION_LZO) {
            bOk = DecompressPaddedBlock(digest, pBytes, nLength, pCompressor, error);
        } else if (nCode == comp::COMPRESSION_LZO_ALT) {
            // An unfinished last sub-block is left out; the signature decides.
            int32_t nCarried = 0;
            bOk = DecompressSegments(digest, reinterpret_cast<char*>(block.data()), nLength, nCarried, error);
        } else {
            // A zlib block carries no padding count: what follows its stream is
            // cipher fill, none at all when the recompression's stream fills
            // whole cipher blocks.  The decompressor stops at the stream's end.
            bOk = DecompressAndDigest(digest, pBytes, nLength, pCompressor, error);
        }
        if (!bOk) {
            Checkpoint(error, 410);
            return false;
        }
    }
    restorer.Close();
    return true;
}

bool CStoredFileValidator::DecompressAndDigest(CFileSignatureCalculator& digest, const char* pInput, int32_t nLength,
                                              comp::CCompression* pCompressor, CApiError& error)
{
    if (nLength <= 0)
        return true;
    int32_t nProduced = pCompressor->Decompress(pInput, nLength, error);
    while (nProduced != comp::COMPRESSION_DONE) {
        if (nProduced < 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kValidateErrorType, "QVERR_INVALID_DATA_PADDING", nProduced, nLength);
            Checkpoint(error, 501);
            return false;
        }
        if (nProduced > 0) {
            digest.Add(m_Output.data(), static_cast<size_t>(nProduced));
            m_nDecodedBytes += nProduced;
        }
        if (!pCompressor->ResetCompress(error)) {
            Checkpoint(error, 502);
            return false;
        }
        nProduced = pCompressor->ContinueDecompress(error);
    }
    return true;
}

bool CStoredFileValidator::DecompressPaddedBlock(CFileSignatureCalculator& digest, const char* pInput, int32_t nLength,
                                             comp::CCompression* pCompressor, CApiError& error)
{
    const int32_t nPad = nLength > 0 ? static_cast<unsigned char>(pInput[0]) : 0;
    // Padding that leaves no bytes digests nothing (the signature decides).
    if (nPad > kMaxPadding) {
        SetKeyError(error, kValidateErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
        Checkpoint(error, 511);
        return false;
    }
    const int32_t nData = nLength - nPad - 1;
    if (nData > 0 && !DecompressAndDigest(digest, pInput + 1, nData, pCompressor, error)) {
        Checkpoint(error, 512);
        return false;
    }
    return true;
}

bool CStoredFileValidator::DecompressSegments(CFileSignatureCalculator& digest, char* pInput, int32_t nLength,
                                           int32_t& nCarried, CApiError& error)
{
    int32_t nAt = 0;
    while (nLength - nAt > kSubBlockHead) {
        const unsigned char* pHead = reinterpret_cast<const unsigned char*>(pInput + nAt);
        const bool bStored = (pHead[0] & 0x80) != 0;
        const int32_t nPad = pHead[0] & 0x7F;
        const int32_t nTotal = static_cast<int32_t>(pHead[1]) | (static_cast<int32_t>(pHead[2]) << 8);
        if (nPad > kMaxPadding) {
            SetKeyError(error, kValidateErrorType, "QVERR_INVALID_DATA_PADDING", nPad, nLength);
            Checkpoint(error, 521);
            return false;
        }
        // A length shorter than its own head would never move the walk on
        // (0) or would read before the data; one that holds no more than
        // its head and padding digests nothing.
        if (nTotal < kSubBlockHead) {
            SetKeyError(error, kValidateErrorType, "QVERR_INVALID_SUBBLOCK_LENGTH", nTotal, nPad);
            Checkpoint(error, 522);
            return false;
        }
        if (nAt + nTotal > nLength)
            break;
        comp::CCompression* pCompressor =
            m_Compressors.Get(bStored ? comp::COMPRESSION_NONE : comp::COMPRESSION_LZO, error);
        if (pCompressor == nullptr || !pCompressor->InitDecompress(m_Output.data(), kOutputSize, error)) {
            Checkpoint(error, 523);
            return false;
        }
        if (!DecompressAndDigest(digest, pInput + nAt + kSubBlockHead, nTotal - nPad - kSubBlockHead, pCompressor,
                                error)) {
            Checkpoint(error, 524);
            return false;
        }
        nAt += nTotal;
    }
    nCarried = nLength - nAt;
    if (nCarried > 0 && nAt > 0)
        std::memmove(pInput, pInput + nAt, static_cast<size_t>(nCarried));
    return true;
}
