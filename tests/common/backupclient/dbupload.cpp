/*
 * Sends a coded dump stream in blocks of at most kMaxFileBlock bytes. Upload runs the whole
 * sequence: operation 2 opens it, operation 0 carries the middle and operation 5 closes it, and
 * only the closing call returns a reply. FirstPartOnly, Begin and Raw send parts of that sequence,
 * so that tests can stop early or choose the operation themselves. All of them build messages with
 * Request and fill them with AddBlocks, which also keeps the running byte count.
 */
#include "dbupload.h"

#include <algorithm>
#include <cstring>

#include "api/apimanager.h"
#include "clientcodec.h"
#include "clientstream.h"

namespace backupclient {

namespace {
constexpr int64_t kDumpLastPart = 0x80000000;
constexpr size_t kDumpBlocksPerRequest = 8;
}  // namespace

bool EncodeDump(const std::string& sName, int64_t nTime, const Bytes& plain, const std::array<unsigned char, 32>& key,
                Bytes& out, std::string& sWhy)
{
    SClientFile file;
    file.sName = sName;
    file.nModifyTime = nTime;
    file.nBackupTime = nTime;
    file.cipher.key = key;
    file.cipher.iv = FreshIv();
    file.nCode = kCodeNone;
    CClientCompressors codecs;
    return EncodeRegularStream(codecs, file, plain, out, sWhy);
}

std::unique_ptr<AdminFile_Response_Msg> CDbUpload::AdminFile(const std::vector<AdminFileList>& items, int32_t nFlags,
                                                             int64_t nWaitedSeconds)
{
    AdminFile_Request_Msg request;
    request.m_Header.m_nFlags = nFlags;
    request.m_Header.m_nWaitedSeconds = nWaitedSeconds;
    for (const AdminFileList& item : items)
        request.m_Items.push_back(item);
    return m_Client.Call<AdminFile_Response_Msg>(request, 0);
}

std::unique_ptr<BackupFileW_Request_Msg> CDbUpload::Request(int64_t nFlags, uint64_t nFileSize) const
{
    auto pRequest = std::make_unique<BackupFileW_Request_Msg>();
    pRequest->m_Header.m_nFlagWord = nFlags;
    pRequest->m_Header.m_dField4 = static_cast<double>(nFileSize);
    return pRequest;
}

// Packs at most nMaxBlocks blocks and returns the bytes taken, which may be fewer than n, so a
// caller with more data must advance by the result. With n = 0 no item is added. Bytes are counted
// when packed, before the request is sent.
size_t CDbUpload::AddBlocks(BackupFileW_Request_Msg& request, const unsigned char* p, size_t n, size_t nMaxBlocks)
{
    size_t nTaken = 0;
    for (size_t i = 0; i < nMaxBlocks && nTaken < n; ++i) {
        BackupFileWList& item = request.m_Items.emplace_back();
        const size_t nBlock = std::min<size_t>(kMaxFileBlock, n - nTaken);
        std::memcpy(item.m_Data, p + nTaken, nBlock);
        item.m_nDataLength = static_cast<int32_t>(nBlock);
        nTaken += nBlock;
    }
    m_nBytesSent += nTaken;
    return nTaken;
}

std::unique_ptr<BackupFileW_Response_Msg> CDbUpload::Upload(const Bytes& stream, uint64_t nFileSize,
                                                            int64_t nTransmittedSkew)
{
    const size_t nBlock = static_cast<size_t>(kMaxFileBlock);
    // A stream of exactly one block also takes this path, where a single request both opens and
    // ends the upload.
    if (stream.size() <= nBlock) {
        auto pWhole = Request(kDumpLastPart, nFileSize);
        AddBlocks(*pWhole, stream.data(), stream.size(), 1);
        return m_Client.Call<BackupFileW_Response_Msg>(*pWhole, 2);
    }
    size_t nAt = 0;
    auto pFirst = Request(0, nFileSize);
    nAt += AddBlocks(*pFirst, stream.data(), nBlock, 1);
    // release() gives up ownership to the manager, so pFirst is null from here on.
    m_Client.Connection().Manager()->PostRequest(pFirst.release(), 2, 0);
    // Everything but the last block in operations 0.
    while (stream.size() - nAt > nBlock) {
        auto pData = Request(0, nFileSize);
        // One block is always held back for the closing request. With 10.5 blocks, 9.5 remain
        // after the first: this loop sends 8, then 0.5, and leaves a full block for the end, so
        // the short block travels in the middle.
        const size_t nMore = std::min(stream.size() - nAt - nBlock, kDumpBlocksPerRequest * nBlock);
        nAt += AddBlocks(*pData, stream.data() + nAt, nMore, kDumpBlocksPerRequest);
        m_Client.Connection().Manager()->PostRequest(pData.release(), 0, 0);
    }
    auto pLast = Request(kDumpLastPart, nFileSize);
    AddBlocks(*pLast, stream.data() + nAt, stream.size() - nAt, 1);
    // The closing request states the stream's total length. A skew of 0 gives the true length; the
    // signed cast lets a negative skew lower it.
    pLast->m_Header.m_dField11 =
        static_cast<double>(static_cast<int64_t>(stream.size()) + nTransmittedSkew);
    return m_Client.Call<BackupFileW_Response_Msg>(*pLast, 5);
}

// Each vector element becomes at most one item, so keep it within kMaxFileBlock; an empty element
// adds none.
std::unique_ptr<BackupFileW_Response_Msg> CDbUpload::FirstPartOnly(const std::vector<Bytes>& blocks, int64_t nFlags)
{
    auto pRequest = Request(nFlags, 0);
    for (const Bytes& block : blocks)
        AddBlocks(*pRequest, block.data(), block.size(), 1);
    return m_Client.Call<BackupFileW_Response_Msg>(*pRequest, 2);
}

// nBlocks includes the opening block: 3 means one operation 2 and up to two operations 0, and 0
// still sends the first. No request carries the last-part flag, so the upload stays open.
void CDbUpload::Begin(const Bytes& stream, size_t nBlocks)
{
    const size_t nBlock = static_cast<size_t>(kMaxFileBlock);
    size_t nAt = 0;
    auto pFirst = Request(0, stream.size());
    nAt += AddBlocks(*pFirst, stream.data(), std::min(nBlock, stream.size()), 1);
    m_Client.Connection().Manager()->PostRequest(pFirst.release(), 2, 0);
    for (size_t n = 1; n < nBlocks && nAt < stream.size(); ++n) {
        auto pData = Request(0, stream.size());
        nAt += AddBlocks(*pData, stream.data() + nAt, std::min(nBlock, stream.size() - nAt), 1);
        m_Client.Connection().Manager()->PostRequest(pData.release(), 0, 0);
    }
}

std::unique_ptr<BackupFileW_Response_Msg> CDbUpload::Raw(int nOperation, const Bytes& block, int64_t nFlags)
{
    auto pRequest = Request(nFlags, block.size());
    AddBlocks(*pRequest, block.data(), block.size(), 1);
    return m_Client.CallWithParts<BackupFileW_Response_Msg>(*pRequest, nOperation,
                                                            API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
}

std::unique_ptr<Complete_Response_Msg> CDbUpload::Complete(int32_t nCode)
{
    Complete_Request_Msg request;
    request.m_Header.m_nValue = nCode;
    return m_Client.Call<Complete_Response_Msg>(request, 0);
}

// Closes the client's own connection, which affects everything else that uses the same client.
void CDbUpload::End()
{
    m_Client.Connection().Close();
}

}  // namespace backupclient
