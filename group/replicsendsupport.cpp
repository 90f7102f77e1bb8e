/*
 * Gives the file senders their common steps: opening a generation, passing bytes to the send cache
 * piece by piece, and ending or giving up the file. A sender opens a COpenedGeneration, calls
 * BeginFile on the cache, appends its pieces and finishes with EndFile or EndCountedFile, also
 * after a failure. Each piece first checks that sending may go on, so a stop takes effect between
 * pieces. Failures travel as a false result plus an error that has the path added, and
 * IsResumeMismatch picks out the one that deserves a fresh start.
 */
#include "group/replicsendsupport.h"

#include <algorithm>
#include <climits>

#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "group/filesendcache.h"
#include "group/replicsendhelper.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/filestore.h"

namespace replicsend {

COpenedGeneration::COpenedGeneration() = default;

COpenedGeneration::~COpenedGeneration()
{
    Close();
}

// Drops whichever source is open. Both pointers are cleared, so calling it again, as Open,
// OpenPath and the destructor may do, does nothing further.
void COpenedGeneration::Close()
{
    m_pEntry.reset();
    if (m_pFile != nullptr) {
        m_pFile->Release();
        m_pFile = nullptr;
    }
}

bool COpenedGeneration::Open(CFileStore* pStore, CBasicPathManager& pathManager, const std::string& sPath,
                             int64_t nFileId, int64_t nGenId, CApiError& error)
{
    Close();
    // The store is asked only for ids from 1 to INT32_MAX; anything else goes straight to the
    // path.
    if (pStore != nullptr && nFileId > 0 && nFileId <= INT32_MAX && nGenId > 0 && nGenId <= INT32_MAX &&
        pStore->IsOpen() && pStore->HasEntry(nFileId, nGenId)) {
        // A store entry that fails to open is no failure yet: its error stays in this local and
        // the path is tried next.
        CApiError entryError;
        m_pEntry = pStore->OpenEntry(nFileId, nGenId, entryError);
        if (m_pEntry)
            return true;
    }
    return OpenPath(pathManager, sPath, error);
}

bool COpenedGeneration::OpenPath(CBasicPathManager& pathManager, const std::string& sPath, CApiError& error)
{
    Close();
    extendfs::CExtendFSManager* pFS = pathManager.GetExtendFS();
    if (pFS != nullptr)
        m_pFile = pFS->OpenFile(sPath.c_str(), kReadFlags, error);
    if (m_pFile != nullptr)
        return true;
    // An error from the file system is kept and gets the path added; a missing manager or a silent
    // failure gets the general open error.
    if (error.m_nNumber != 0)
        return FailWithPath(error, sPath);
    SetKeyError(error, kErrorType, "RODOZIRIZ_OPEN_FILE_ERR", sPath);
    return false;
}

// Call only after Open or OpenPath has returned true, as there is nothing to refer to before that.
// The reference ends with Close or the next open.
QvDataReader& COpenedGeneration::Reader()
{
    if (m_pEntry)
        return *m_pEntry;
    return *m_pFile;
}

int64_t COpenedGeneration::Size()
{
    return Reader().GetSize();
}

// The result is always false, so callers can return it or assign it to bOk in one step.
bool FailWithPath(CApiError& error, const std::string& sPath)
{
    error.AddErrorText(sPath.c_str());
    return false;
}

bool StillSending(CReplicSendHelper& helper, const std::string& sPath, CApiError& error)
{
    // A requested stop and a lost partner end in the same error.
    if (!helper.IsSendStopped() && helper.IsPartnerConnected())
        return true;
    SetKeyError(error, kErrorType, "QVERR_REPLICATION_INTERRUPTED");
    return FailWithPath(error, sPath);
}

bool AppendPiece(CReplicSendHelper& helper, CFileSendCache& cache, const void* pData, uint32_t nLength,
                 const std::string& sPath, CApiError& error)
{
    if (!StillSending(helper, sPath, error))
        return false;
    if (!cache.AddData(pData, nLength, error))
        return FailWithPath(error, sPath);
    return true;
}

// Copies from the reader's present position to its end. pBuffer must hold kPieceBytes, and nBytes
// grows only after the cache has taken a piece.
bool AppendRest(CReplicSendHelper& helper, CFileSendCache& cache, QvDataReader& reader, unsigned char* pBuffer,
                const std::string& sPath, int64_t& nBytes, CApiError& error)
{
    for (;;) {
        const int32_t nRead = reader.Read(pBuffer, static_cast<int32_t>(kPieceBytes), error);
        if (nRead < 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "FILE_READ_ERR");
            return FailWithPath(error, sPath);
        }
        if (nRead == 0)
            return true;
        if (!AppendPiece(helper, cache, pBuffer, static_cast<uint32_t>(nRead), sPath, error))
            return false;
        nBytes += nRead;
    }
}

bool AppendHeader(CReplicSendHelper& helper, CFileSendCache& cache, const extendfs::CDataHeader& header,
                  bool bKeepVersion, const std::string& sPath, int64_t& nBytes, CApiError& error)
{
    unsigned char encoded[128];
    // A result of 0 or below means that the header could not be encoded, in which case nothing is
    // sent.
    const int nLength = header.Encode(encoded, sizeof encoded, bKeepVersion);
    if (nLength <= 0) {
        SetKeyError(error, kErrorType, "QVERR_FAILED_GET_FILE_HEADER");
        return FailWithPath(error, sPath);
    }
    if (!AppendPiece(helper, cache, encoded, static_cast<uint32_t>(nLength), sPath, error))
        return false;
    nBytes += nLength;
    return true;
}

void PutBasePrefix(unsigned char* pOut, int64_t nBaseGeneration, int64_t nBaseBackupTime)
{
    // Only the low 32 bits are kept, written lowest byte first: generation 258 becomes 02 01 00
    // 00, followed by the time in the same form.
    const auto nGen = static_cast<uint32_t>(nBaseGeneration);
    const auto nTime = static_cast<uint32_t>(nBaseBackupTime);
    for (int i = 0; i < 4; ++i) {
        pOut[i] = static_cast<unsigned char>((nGen >> (8 * i)) & 0xFF);
        pOut[4 + i] = static_cast<unsigned char>((nTime >> (8 * i)) & 0xFF);
    }
}

void GiveUpFile(CFileSendCache& cache)
{
    // No cancel is needed while the sequence number has not passed the resumed blocks. With 5
    // resumed blocks, 5 sends nothing and 6 sends the cancel.
    if (cache.Template().m_nSeqId <= cache.ResumeBlocks())
        return;
    // A failing cancel must not replace the error that made the sender give up.
    CApiError ignored;
    cache.Flush(kGrpFileDataCancel, ignored);
}

// Call it with bOk false as well, since that is what triggers the cancel. A failing last flush is
// handled like any other failure and also gives the file up.
bool EndFile(CFileSendCache& cache, bool bOk, const std::string& sPath, CApiError& error)
{
    if (bOk && !cache.Flush(kGrpFileDataLast, error))
        bOk = FailWithPath(error, sPath);
    if (!bOk)
        GiveUpFile(cache);
    return bOk;
}

bool EndCountedFile(CReplicSendHelper& helper, CFileSendCache& cache, const extendfs::CDataHeader& header, bool bOk,
                    const std::string& sPath, int64_t nBytes, CApiError& error)
{
    return EndCountedFile(helper, cache, header.fileFlags, header, bOk, sPath, nBytes, error);
}

// Takes the flags for counting apart from the header, so a caller can count a file under flags
// other than those in its header.
bool EndCountedFile(CReplicSendHelper& helper, CFileSendCache& cache, uint64_t nCountedFlags,
                    const extendfs::CDataHeader& header, bool bOk, const std::string& sPath, int64_t nBytes,
                    CApiError& error)
{
    if (!EndFile(cache, bOk, sPath, error))
        return false;
    // A resumed file went out from the receiver's block on: what it held
    // is not counted.  The uncounted front of the stream (table entry, base
    // prefix, signatures) lies in the held blocks first.
    const int64_t nUncounted = std::max<int64_t>(cache.BytesTaken() - nBytes, 0);
    // With 1,040 bytes taken and nBytes at 1,000, 40 are uncounted. If 300 were skipped, 260 of
    // them are held file bytes and 740 are counted; if only 30 were skipped, the full 1,000 are.
    const int64_t nHeld = std::max<int64_t>(cache.BytesSkipped() - nUncounted, 0);
    helper.AddSentFile(static_cast<int32_t>(nCountedFlags), static_cast<int64_t>(header.streamSize),
                         std::max<int64_t>(nBytes - nHeld, 0));
    return true;
}

bool IsResumeMismatch(const CApiError& error)
{
    // The key is turned into its number once, at the first call, and compared by number from then
    // on.
    static const int64_t nMismatch =
        CTranslatedLocalizedString("QVERR_GROUP_REPLICATE_MISMATCH_SIGNATURE").m_nNumber;
    // The test against 0 keeps an empty error from matching if the key itself should yield 0.
    return error.m_nNumber != 0 && error.m_nNumber == nMismatch;
}

}  // namespace replicsend
