/*
 * Turns the bytes of one file after another into numbered chunks for the archive server. BeginFile
 * sets the header, Append fills the data buffer inside the current request, FlushChunk stamps
 * digest, length and operation on it, and Send decides whether it is held, called with an answer
 * or posted. The request is buffer and message in one, so TakeRequest replaces each one that is
 * handed over, and a header reference must be taken again afterwards. The chunk count of an ended
 * file stands until ResetFile, so each file has to be opened with BeginFile.
 */
#include "activity/archiving/nativearchivefilesender.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "qvlocale/keyerror.h"
#include "system/links/nativearchiveconnection.h"

namespace nativearchivesender {
namespace {

constexpr int32_t kErrorType = 0x301;
constexpr size_t kChunkBytes = static_cast<size_t>(kNativeArchiveChunkBytes);

}  // namespace
}  // namespace nativearchivesender

NativeArchiveFileSender::NativeArchiveFileSender(std::shared_ptr<CNativeArchiveConnection> pConnection)
    : m_pConnection(std::move(pConnection))
{
    Md5ContextStart(m_Digest);
}

NativeArchiveFileSender::~NativeArchiveFileSender()
{
    // The reset comes first because it may still flush the end of an open file, and that flush
    // posts the held files ahead of it. PostHeld then covers the case where nothing was flushed.
    ResetFile();
    CApiError ignored;  // the files are counted already; a dead link loses them
    PostHeld(ignored);
}

void NativeArchiveFileSender::BeginFile(int64_t nArchiveDirId, const std::string& sName)
{
    if (!m_pRequest)
        m_pRequest = std::make_unique<NativeArchiveFile_Request_Msg>();
    // The previous file may still have bytes in this same request, so it is ended before its
    // directory id and name are overwritten. The header is looked up only afterwards, since ending
    // a file can put another request into m_pRequest.
    ResetFile();
    NativeArchiveFileReq& header = m_pRequest->m_Header;
    header.m_lDirId = nArchiveDirId;
    header.m_sName = sName;
    m_bInFile = true;
}

bool NativeArchiveFileSender::Append(const void* pData, size_t nLength, CApiError& error)
{
    if (!m_bInFile || nLength == 0)
        return true;
    const char* p = static_cast<const char*>(pData);
    // A file of exactly 524288 bytes stays in the buffer and can still go as one whole chunk. With
    // 524289 bytes the second round flushes 524288 as the first chunk, and the byte left over
    // waits for the last one.
    while (nLength > 0) {
        // A full buffer goes only when more bytes follow.
        if (m_nBuffered == nativearchivesender::kChunkBytes && !FlushChunk(nativearchiveset::kChunkMiddle, error))
            return false;
        const size_t nTake = std::min(nLength, nativearchivesender::kChunkBytes - m_nBuffered);
        std::memcpy(m_pRequest->m_Header.m_Data + m_nBuffered, p, nTake);
        m_nBuffered += nTake;
        p += nTake;
        nLength -= nTake;
    }
    return true;
}

bool NativeArchiveFileSender::FlushChunk(int nOperation, CApiError& error)
{
    if (!m_bInFile)
        return true;
    NativeArchiveFileReq& header = m_pRequest->m_Header;
    if (m_nBuffered > 0)
        Md5ContextAdd(m_Digest, header.m_Data, static_cast<uint32_t>(m_nBuffered));
    const bool bEnds = nOperation != nativearchiveset::kChunkMiddle;
    unsigned char digest[16];
    if (bEnds) {
        Md5ContextFinish(digest, m_Digest);
        std::memcpy(m_FinalDigest, digest, sizeof digest);
        Md5ContextStart(m_Digest);
    } else {
        // Finishing a digest closes its context, so a copy is finished and m_Digest goes on
        // collecting for the chunks to come.
        Md5Context running = m_Digest;
        Md5ContextFinish(digest, running);
    }
    std::memset(header.m_Md5, 0, sizeof header.m_Md5);
    std::memcpy(header.m_Md5, digest, sizeof digest);
    header.m_lReserved = 0;
    header.m_nDataLength = static_cast<int32_t>(m_nBuffered);
    header.m_dLength = static_cast<double>(m_nBuffered);
    // The caller's operation is replaced for the first chunk only: an ending one, even
    // kChunkCutShort, becomes kChunkWhole. That is why AbortFile and ResetFile flush only when
    // chunks are already out.
    int nSent = nOperation;
    if (m_nChunksSent == 0)
        nSent = bEnds ? nativearchiveset::kChunkWhole : nativearchiveset::kChunkFirst;
    const bool bSent = Send(nSent, error);
    ++m_nChunksSent;
    // Send may have handed the request on and left a fresh one in its place.
    m_pRequest->m_Header.m_lChunk = m_nChunksSent;
    m_nBuffered = 0;
    if (bEnds)
        m_bInFile = false;
    return bSent;
}

bool NativeArchiveFileSender::Send(int nOperation, CApiError& error)
{
    NativeArchiveFileReq& header = m_pRequest->m_Header;
    if (header.m_lDirId == 0)
        return true;  // a directory the archive server refused: nothing goes
    if (!m_pConnection || !m_pConnection->IsConnected()) {
        SetKeyError(error, nativearchivesender::kErrorType, "QVERR_CONNECTION_NOT_VALID");
        return false;
    }
    const size_t nLength = static_cast<size_t>(header.m_nDataLength);
    // nLength is read before TakeRequest gives the filled request away. Sixteen files of 100 bytes
    // leave together at the sixteenth; a single file of 65536 bytes is posted at once, since it
    // meets the byte limit alone.
    if (nOperation == nativearchiveset::kChunkWhole && nLength <= kHeldBytes) {
        m_Held.push_back({TakeRequest(), nOperation});
        m_nHeldBytes += nLength;
        if (m_Held.size() < kHeldChunks && m_nHeldBytes < kHeldBytes)
            return true;
        return PostHeld(error);
    }
    // The files ended before this chunk go first.
    if (!PostHeld(error))
        return false;
    // The call waits for its answer, so the request stays with the sender here. The handle is
    // written to its header, from where TakeRequest copies it into each later chunk.
    if (nOperation == nativearchiveset::kChunkFirst) {
        NativeArchiveFile_Response_Msg answer;
        m_pConnection->Link()->CallOperation(m_pRequest.get(), &answer, nOperation, 0);
        if (answer.m_Error.m_nNumber != 0) {
            error = answer.m_Error;
            return false;
        }
        header.m_lHandle = answer.m_Header.m_lHandle;
        return true;
    }
    m_pConnection->PostWhenReady(TakeRequest(), nOperation);
    // A chunk dropped on a dead link loses the file.
    if (!m_pConnection->IsConnected()) {
        SetKeyError(error, nativearchivesender::kErrorType, "QVERR_CONNECTION_NOT_VALID");
        return false;
    }
    return true;
}

NativeArchiveFile_Request_Msg* NativeArchiveFileSender::TakeRequest()
{
    // The link owns the filled request from now on and the file goes on in
    // a fresh one: a chunk is never copied, however few of its 524288 bytes
    // it carries.
    auto pNext = std::make_unique<NativeArchiveFile_Request_Msg>();
    const NativeArchiveFileReq& header = m_pRequest->m_Header;
    NativeArchiveFileReq& next = pNext->m_Header;
    next.m_lDirId = header.m_lDirId;
    next.m_lHandle = header.m_lHandle;
    next.m_sName = header.m_sName;
    next.m_lChunk = header.m_lChunk;
    NativeArchiveFile_Request_Msg* pFilled = m_pRequest.release();
    m_pRequest = std::move(pNext);
    return pFilled;
}

bool NativeArchiveFileSender::PostHeld(CApiError& error)
{
    if (m_Held.empty())
        return true;
    m_nHeldBytes = 0;
    // Held entries carry bare pointers, so with no link to take them over they are deleted here.
    if (!m_pConnection) {
        for (const ApiPostedRequest& held : m_Held)
            delete held.m_pRequest;
        m_Held.clear();
    } else {
        m_pConnection->PostAllWhenReady(m_Held);
    }
    if (!m_pConnection || !m_pConnection->IsConnected()) {
        SetKeyError(error, nativearchivesender::kErrorType, "QVERR_CONNECTION_NOT_VALID");
        return false;
    }
    return true;
}

void NativeArchiveFileSender::AbortFile()
{
    // FlushChunk clears m_bInFile, which keeps the ResetFile below from sending a second closing
    // chunk.
    if (m_bInFile && m_nChunksSent > 0) {
        CApiError ignored;  // the file has failed already; its end is best effort
        FlushChunk(nativearchiveset::kChunkCutShort, ignored);
    }
    ResetFile();
}

void NativeArchiveFileSender::ResetFile()
{
    if (m_bInFile && m_nBuffered > 0 && m_nChunksSent > 0) {
        CApiError ignored;  // the file has failed already; its end is best effort
        FlushChunk(nativearchiveset::kChunkCutShort, ignored);
    }
    m_bInFile = false;
    m_nBuffered = 0;
    m_nChunksSent = 0;
    Md5ContextStart(m_Digest);
    if (m_pRequest) {
        NativeArchiveFileReq& header = m_pRequest->m_Header;
        header.m_lDirId = 0;
        header.m_lHandle = 0;
        header.m_sName.clear();
        header.m_lChunk = 0;
        std::memset(header.m_Md5, 0, sizeof header.m_Md5);
        header.m_lReserved = 0;
        header.m_dLength = 0;
        header.m_nDataLength = 0;
    }
}
