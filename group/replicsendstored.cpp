// The stored-file sender, the time-push sender and the question whether the
// receiver holds a generation.
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "extendfs/binaryfile.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "group/filesendcache.h"
#include "group/grouplinkcalls.h"
#include "group/replicsendhelper.h"
#include "group/replicsendsupport.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"

using namespace replicsend;

namespace {

// Whether a transfer may resume: chunks held, the expected kind and, for a
// kind with a base, the same base.
bool ResumeApplies(int32_t nKind, int32_t nExpectedKind, int64_t nResumeChunks, int64_t nBaseGeneration,
                   int64_t nResumeBase)
{
    // For a kind without a base nResumeBase is ignored. With base 12, a partial copy made against
    // base 11 does not qualify, nor does one whose base is 0.
    if (nResumeChunks <= 0 || nKind != nExpectedKind)
        return false;
    return nBaseGeneration <= 0 || (nResumeBase > 0 && nResumeBase == nBaseGeneration);
}

// One attempt at the stream: optional signatures, optional base prefix, the re-encoded header,
// then the rest of the stored file byte for byte. No block is unpacked, so a stored delta goes out
// as a delta.
bool SendStoredOnce(CReplicSendHelper& helper, CFileStore* pFileStore, unsigned char* pBuffer,
                    const std::string& sPath, int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId,
                    CFileSendCache& cache, CApiError& error, const ReplicPrivateFileInfo* pEntry,
                    CBasicPathManager& pathManager, bool bResume, int32_t nExpectedKind, int64_t nResumeChunks,
                    const unsigned char* pResumeDigest, int64_t nResumeBase, int64_t nBaseGeneration,
                    int64_t nBaseBackupTime)
{
    // Takes the generation from the file store if it is there and from sPath otherwise; the steps
    // below see only a reader.
    COpenedGeneration file;
    if (!file.Open(pFileStore, pathManager, sPath, nFileId, nGenId, error))
        return false;
    extendfs::CDataHeader header;
    if (!extendfs::ReadFileHeaderFromReader(file.Reader(), header, error))
        return FailWithPath(error, sPath);
    const bool bBase = nBaseGeneration > 0;
    // Base and table entry together select one of four kinds, which tell whether signatures and a
    // base prefix stand in front of the header.
    int32_t nKind = bBase ? kReplicKindStoredDelta : kReplicKindStored;
    if (pEntry != nullptr)
        nKind = bBase ? kReplicKindStoredDeltaTable : kReplicKindStoredTable;
    const bool bResumed =
        bResume && ResumeApplies(nKind, nExpectedKind, nResumeChunks, bBase ? nBaseGeneration : 0, nResumeBase);
    // Begins the file at the cache and must stay ahead of the first piece. Without a resume both
    // the chunk count and the digest are blanked.
    cache.BeginFile(nAppId, nDirId, nFileId, nGenId, nKind, bResumed ? nResumeChunks : 0,
                    bResumed ? pResumeDigest : nullptr);
    bool bOk = true;
    if (pEntry != nullptr) {
        // FullSig first, then FirstSig, 16 bytes each. They are not added to nBytes.
        unsigned char values[32];
        std::memcpy(values, pEntry->FullSig, 16);
        std::memcpy(values + 16, pEntry->FirstSig, 16);
        bOk = AppendPiece(helper, cache, values, sizeof values, sPath, error);
    }
    if (bOk && bBase) {
        unsigned char prefix[8];
        PutBasePrefix(prefix, nBaseGeneration, nBaseBackupTime);
        bOk = AppendPiece(helper, cache, prefix, sizeof prefix, sPath, error);
    }
    int64_t nBytes = 0;
    // Has to happen before AppendHeader, so that the header sent carries no library link even if
    // the stored one does.
    header.libraryLinkId = 0;
    // Reading the header left the reader just behind it, so AppendRest picks up from there.
    // pBuffer must hold at least kPieceBytes.
    bOk = bOk && AppendHeader(helper, cache, header, true, sPath, nBytes, error) &&
          AppendRest(helper, cache, file.Reader(), pBuffer, sPath, nBytes, error);
    return EndCountedFile(helper, cache, header, bOk, sPath, nBytes, error);
}

}  // namespace

// True only if the partner answers without error, the file has a delta bit and its time matches
// exactly. No connection and a failed call also give false, so false does not prove that the
// generation is absent there.
bool CheckFileAtPeer(CReplicSendHelper& helper, int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId,
                     int64_t nExpectedBackupTime)
{
    // The shared pointer is held in a local so that the manager lives until the call has returned.
    std::shared_ptr<Api_Manager> pLink = helper.GetPartnerManager();
    if (!pLink)
        return false;
    GrpCheckFile_Request_Msg request;
    request.m_Header.m_nAppId = nAppId;
    request.m_Header.m_nDirId = nDirId;
    request.m_Header.m_nFileId = nFileId;
    request.m_Header.m_nGenId = nGenId;
    GrpCheckFile_Response_Msg response;
    CallGroupSession(*pLink, &request, &response, 1);
    if (response.m_Error.m_nNumber != 0)
        return false;
    // The second byte of the flags word: 0x40 and above hold a delta bit.
    const int64_t nSecondByte = (response.m_Header.m_nFileFlags >> 8) & 0xFF;
    // Flags 0x4000 give 0x40 and pass, 0x3F00 gives 0x3F and fails. Bits above the second byte are
    // masked off: 0x10000 gives 0.
    return nSecondByte >= 0x40 && response.m_Header.m_nFileTime == nExpectedBackupTime;
}

// Sends the generation as it is stored, first with a resume if one applies. The file is opened
// anew for the second attempt, so reading starts at the front again.
bool SendStoredFile(CReplicSendHelper& helper, CFileStore* pFileStore, unsigned char* pBuffer, int64_t nAccountId,
                    int64_t nClientId, int64_t nSetId, int64_t nAppId, int64_t nDirId, int64_t nFileId,
                    int64_t nGenId, CFileSendCache& cache, CApiError& error, const ReplicPrivateFileMap& table,
                    CBasicPathManager& pathManager, int32_t nExpectedKind, int64_t nResumeChunks,
                    const unsigned char* pResumeDigest, int64_t nResumeBase, int64_t nBaseGeneration,
                    int64_t nBaseBackupTime)
{
    std::string sPath;
    pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nAppId, nDirId, nFileId, nGenId);
    const auto found = table.find(nGenId);
    // Stays valid for both attempts because it points into the caller's table.
    const ReplicPrivateFileInfo* pEntry = found != table.end() ? &found->second : nullptr;
    if (SendStoredOnce(helper, pFileStore, pBuffer, sPath, nAppId, nDirId, nFileId, nGenId, cache, error, pEntry,
                       pathManager, true, nExpectedKind, nResumeChunks, pResumeDigest, nResumeBase,
                       nBaseGeneration, nBaseBackupTime))
        return true;
    // Any error but a mismatch ends the transfer here, with that error left for the caller.
    if (!IsResumeMismatch(error))
        return false;
    // The receiver's partial copy is not of this file: the whole file.
    error.Clear();
    return SendStoredOnce(helper, pFileStore, pBuffer, sPath, nAppId, nDirId, nFileId, nGenId, cache, error, pEntry,
                          pathManager, false, nExpectedKind, 0, nullptr, 0, nBaseGeneration, nBaseBackupTime);
}

bool SendTimePushFile(CReplicSendHelper& helper, unsigned char* pBuffer, int64_t nAccountId, int64_t nClientId,
                      int64_t nSetId, int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId,
                      CFileSendCache& cache, CBasicPathManager& pathManager, CApiError& error, bool bNoResume,
                      int64_t nResumeChunks, const unsigned char* pResumeDigest)
{
    // The path is built without a generation, and the suffix is added to its end. File id and
    // generation only label the transfer in BeginFile.
    std::string sPath;
    pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nAppId, nDirId);
    sPath += "_zek_timepush";
    bool bResume = !bNoResume && nResumeChunks > 0;
    // Runs at most twice: the first mismatch clears bResume, and without it any failure returns.
    for (;;) {
        // Declared inside the loop so that a second round reads from the first byte.
        COpenedGeneration file;
        if (!file.OpenPath(pathManager, sPath, error))
            return false;
        cache.BeginFile(nAppId, nDirId, nFileId, nGenId, kReplicKindStored, bResume ? nResumeChunks : 0,
                        bResume ? pResumeDigest : nullptr);
        int64_t nBytes = 0;
        // The file goes out as raw bytes, with no header or signatures in front. EndFile is used
        // rather than EndCountedFile, so the transfer is not added to the helper's sent files.
        if (EndFile(cache, AppendRest(helper, cache, file.Reader(), pBuffer, sPath, nBytes, error), sPath, error))
            return true;
        if (!bResume || !IsResumeMismatch(error))
            return false;
        error.Clear();
        bResume = false;
    }
}
