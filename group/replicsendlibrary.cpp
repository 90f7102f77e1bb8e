// The library-link sender: a reference to the receiver's own copy of the
// library file (kind 4) or the link together with the library file's data
// (kind 3).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "extendfs/binaryfile.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "group/filesendcache.h"
#include "group/grouplinkcalls.h"
#include "group/replicsendhelper.h"
#include "group/replicsendsupport.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

using namespace replicsend;

namespace {

struct SLibraryRow {
    unsigned char fullSig[16] = {};
    unsigned char firstSig[16] = {};
    double dFileSize = 0;
};

bool ReadLibraryRow(int64_t nLibraryId, SLibraryRow& row, CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT full_sig, file_size, first_sig FROM public_files WHERE pub_id = :LibID";
    select.SetLong(":LibID", nLibraryId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kErrorType, "QVERR_FAILED_TO_GET_LIB_INFO", nLibraryId);
        return false;
    }
    if (!rows->isNULL(0))
        rows->getBinary(0, reinterpret_cast<char*>(row.fullSig), sizeof row.fullSig);
    rows->getDouble(1, row.dFileSize);
    if (!rows->isNULL(2))
        rows->getBinary(2, reinterpret_cast<char*>(row.firstSig), sizeof row.firstSig);
    return true;
}

bool AllZero(const unsigned char* p, size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// The receiver's matching library file (status 0: none).
GrpCheckLibResp AskReceiver(CReplicSendHelper& helper, const SLibraryRow& row)
{
    GrpCheckLibResp answer;
    std::shared_ptr<Api_Manager> pLink = helper.GetPartnerManager();
    if (!pLink)
        return answer;
    GrpCheckLib_Request_Msg request;
    std::memcpy(request.m_Header.m_FullSig, row.fullSig, sizeof row.fullSig);
    request.m_Header.m_dFileSize = row.dFileSize;
    GrpCheckLib_Response_Msg response;
    CallGroupSession(*pLink, &request, &response, 0);
    if (response.m_Error.m_nNumber == 0)
        answer = response.m_Header;
    return answer;
}

// Reads exactly nCount bytes (false with the key when the file ends).
bool ReadExactly(QvDataReader& reader, unsigned char* pOut, size_t nCount, const char* pszShortKey, CApiError& error)
{
    size_t nDone = 0;
    while (nDone < nCount) {
        const auto nAsk = static_cast<int32_t>(std::min<size_t>(nCount - nDone, kPieceBytes));
        const int32_t n = reader.Read(pOut + nDone, nAsk, error);
        if (n <= 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, pszShortKey);
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// The library file of the link: the system's, the customer's, then the
// client's library, the first that opens.
bool OpenLibraryFile(CBasicPathManager& pathManager, int64_t nLibraryId, int64_t nAccountId, int64_t nClientId,
                     COpenedGeneration& library, std::string& sLibraryPath, CApiError& error)
{
    const int64_t levels[3][2] = {{0, 0}, {nAccountId, 0}, {nAccountId, nClientId}};
    for (const auto& level : levels) {
        std::string sPath;
        pathManager.GetIdDirName(sPath, level[0], level[1], nLibraryId);
        CApiError ignored;
        if (library.OpenPath(pathManager, sPath, ignored)) {
            sLibraryPath = sPath;
            return true;
        }
    }
    SetKeyError(error, kErrorType, "QVERR_LIBRARY_NOT_FOUND", nLibraryId, nAccountId, nClientId);
    return false;
}

struct SLibraryLink {
    int64_t nAccountId, nClientId, nAppId, nDirId, nFileId, nGenId, nLibraryId;
};

bool SendLibraryOnce(CReplicSendHelper& helper, CFileStore* pFileStore, unsigned char* pBuffer,
                     const SLibraryLink& l, const SLibraryRow& row, const GrpCheckLibResp& receiver,
                     CFileSendCache& cache, CBasicPathManager& pathManager, bool bResume, int32_t nExpectedKind,
                     int64_t nResumeChunks, const unsigned char* pResumeDigest,
                     const unsigned char* pExpectedLibrarySig, const std::string& sPath, CApiError& error)
{
    const int32_t nKind = receiver.m_nPubStatus != 0 ? kReplicKindLibraryLink : kReplicKindLibraryData;
    bResume = bResume && nResumeChunks > 0 && nKind == nExpectedKind &&
              (nKind != kReplicKindLibraryData ||
               (pExpectedLibrarySig != nullptr && std::memcmp(pExpectedLibrarySig, row.fullSig, 16) == 0));
    COpenedGeneration link;
    if (!link.Open(pFileStore, pathManager, sPath, l.nFileId, l.nGenId, error))
        return false;
    extendfs::CDataHeader header;
    if (!extendfs::ReadFileHeaderFromReader(link.Reader(), header, error))
        return FailWithPath(error, sPath);
    // Counted as the library link it is stored as, also when the stream
    // carries the library file's data without the library bits.
    const uint64_t nLinkFlags = header.fileFlags;
    cache.BeginFile(l.nAppId, l.nDirId, l.nFileId, l.nGenId, nKind, bResume ? nResumeChunks : 0,
                    bResume ? pResumeDigest : nullptr);
    int64_t nBytes = 0;
    bool bOk = true;
    if (nKind == kReplicKindLibraryLink) {
        header.fileFlags &= ~extendfs::kFileFlagsLibrary;
        if (receiver.m_nAccId == 0)
            header.fileFlags |= extendfs::kFileFlagPublicLibrary;
        else if (receiver.m_nBoxId != 0)
            header.fileFlags |= extendfs::kFileFlagClientLibrary;
        else
            header.fileFlags |= extendfs::kFileFlagAccountLibrary;
        header.libraryLinkId = receiver.m_nPubId;
        bOk = AppendHeader(helper, cache, header, true, sPath, nBytes, error) &&
              AppendRest(helper, cache, link.Reader(), pBuffer, sPath, nBytes, error);
    } else {
        COpenedGeneration library;
        std::string sLibraryPath;
        extendfs::CDataHeader libraryHeader;
        bOk = OpenLibraryFile(pathManager, l.nLibraryId, l.nAccountId, l.nClientId, library, sLibraryPath, error);
        if (!bOk) {
            FailWithPath(error, sPath);
        } else if (!extendfs::ReadFileHeaderFromReader(library.Reader(), libraryHeader, error)) {
            bOk = FailWithPath(error, sLibraryPath);
        }
        if (bOk) {
            header.compressionType = libraryHeader.compressionType;
            header.encryptionType = libraryHeader.encryptionType;
            std::memcpy(header.encryptIv, libraryHeader.encryptIv, sizeof header.encryptIv);
            header.secondEncryptionType = libraryHeader.secondEncryptionType;
            std::memcpy(header.secondIv, libraryHeader.secondIv, sizeof header.secondIv);
            header.fileFlags = (header.fileFlags | libraryHeader.fileFlags) & ~extendfs::kFileFlagsLibrary;
            header.libraryLinkId = 0;
            unsigned char signatures[32];
            std::memcpy(signatures, row.fullSig, 16);
            std::memcpy(signatures + 16, row.firstSig, 16);
            bOk = AppendPiece(helper, cache, signatures, sizeof signatures, sPath, error);
        }
        // The link's name (as UTF-16) and ACL, then the library file's data
        // behind its own name and ACL.
        std::unique_ptr<unsigned char[]> name;
        const size_t nNameBytes = header.nameIsUnicode ? 2u * header.nameLength : header.nameLength;
        if (bOk) {
            name.reset(new unsigned char[nNameBytes + 1]);
            if (!ReadExactly(link.Reader(), name.get(), nNameBytes, "QVERR_SHORT_FILE_NAME_READ", error))
                bOk = FailWithPath(error, sPath);
        }
        const bool bWiden = !header.nameIsUnicode;
        bOk = bOk && AppendHeader(helper, cache, header, false, sPath, nBytes, error);
        if (bOk && nNameBytes > 0) {
            std::string wide;
            if (bWiden) {
                wide.assign(2 * nNameBytes, '\0');
                for (size_t i = 0; i < nNameBytes; ++i)
                    wide[2 * i] = static_cast<char>(name[i]);
            } else {
                wide.assign(reinterpret_cast<const char*>(name.get()), nNameBytes);
            }
            bOk = AppendPiece(helper, cache, wide.data(), static_cast<uint32_t>(wide.size()), sPath, error);
            nBytes += static_cast<int64_t>(wide.size());
        }
        for (uint64_t nAcl = header.aclLength; bOk && nAcl > 0;) {
            const auto nPiece = static_cast<size_t>(std::min<uint64_t>(nAcl, kPieceBytes));
            if (!ReadExactly(link.Reader(), pBuffer, nPiece, "QVERR_SHORT_ACL_READ", error)) {
                bOk = FailWithPath(error, sPath);
                break;
            }
            bOk = AppendPiece(helper, cache, pBuffer, static_cast<uint32_t>(nPiece), sPath, error);
            nBytes += static_cast<int64_t>(nPiece);
            nAcl -= nPiece;
        }
        if (bOk) {
            const int64_t nSkip = (libraryHeader.nameIsUnicode ? 2 * int64_t{libraryHeader.nameLength}
                                                               : int64_t{libraryHeader.nameLength}) +
                                  static_cast<int64_t>(libraryHeader.aclLength);
            if (!library.Reader().Seek(nSkip, 1, error))
                bOk = FailWithPath(error, sLibraryPath);
        }
        bOk = bOk && AppendRest(helper, cache, library.Reader(), pBuffer, sLibraryPath, nBytes, error);
    }
    return EndCountedFile(helper, cache, nLinkFlags, header, bOk, sPath, nBytes, error);
}

}  // namespace

bool SendLibraryFile(CReplicSendHelper& helper, CFileStore* pFileStore, unsigned char* pBuffer, int64_t nAccountId,
                     int64_t nClientId, int64_t nSetId, int64_t nAppId, int64_t nDirId, int64_t nFileId,
                     int64_t nGenId, int64_t nLibraryId, CFileSendCache& cache, CBasicPathManager& pathManager,
                     CApiError& error, int32_t nExpectedKind, int64_t nResumeChunks,
                     const unsigned char* pResumeDigest, const unsigned char* pExpectedLibrarySig)
{
    std::string sPath;
    pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nAppId, nDirId, nFileId, nGenId);
    SLibraryRow row;
    if (!ReadLibraryRow(nLibraryId, row, error))
        return FailWithPath(error, sPath);
    GrpCheckLibResp receiver;
    if (!AllZero(row.fullSig, sizeof row.fullSig)) {
        if (!StillSending(helper, sPath, error))
            return false;
        receiver = AskReceiver(helper, row);
    }
    const SLibraryLink l{nAccountId, nClientId, nAppId, nDirId, nFileId, nGenId, nLibraryId};
    if (SendLibraryOnce(helper, pFileStore, pBuffer, l, row, receiver, cache, pathManager, true, nExpectedKind,
                        nResumeChunks, pResumeDigest, pExpectedLibrarySig, sPath, error))
        return true;
    if (!IsResumeMismatch(error))
        return false;
    error.Clear();
    return SendLibraryOnce(helper, pFileStore, pBuffer, l, row, receiver, cache, pathManager, false, nExpectedKind,
                           0, nullptr, nullptr, sPath, error);
}
