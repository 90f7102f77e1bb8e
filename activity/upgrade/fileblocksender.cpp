#include "activity/upgrade/fileblocksender.h"

#include <cstring>
#include <vector>

#include "activity/upgrade/clientanswerwait.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "system/chain/clientfilequeue.h"

namespace {

constexpr int kFirstBlockOperation = 2;
constexpr int kMiddleBlockOperation = 0;
constexpr int kLastBlockOperation = 5;

// Fills the buffer as far as the reader gives bytes (a reader may give a
// full block in several reads); the count, or -1 on a failed read.
int64_t ReadBlock(const FileBlockReader& read, std::vector<unsigned char>& block, CApiError& error)
{
    size_t nHave = 0;
    while (nHave < block.size()) {
        const int64_t nRead = read(block.data() + nHave, block.size() - nHave, error);
        if (nRead < 0)
            return -1;
        if (nRead == 0)
            break;
        nHave += static_cast<size_t>(nRead);
    }
    return static_cast<int64_t>(nHave);
}

}  // namespace

FileSendResult SendFileInBlocks(IClientFileQueue& queue, double dFileSize, const FileBlockReader& read,
                                const std::function<bool()>& bStop, CApiError& error)
{
    FileSendResult result;
    std::vector<unsigned char> current(kMaxFileBlock);
    std::vector<unsigned char> next(kMaxFileBlock);
    int64_t nCurrent = ReadBlock(read, current, error);
    if (nCurrent < 0) {
        result.eOutcome = FileSendOutcome::kReadFailed;
        return result;
    }
    if (nCurrent == 0)
        return result;

    BackupFile_Request_Msg request;
    request.m_Header.m_dFileSize = dFileSize;
    BackupFileList& item = request.m_Items.emplace_back();
    for (;;) {
        bool bLast = nCurrent < kMaxFileBlock;
        int64_t nNext = 0;
        if (!bLast) {
            nNext = ReadBlock(read, next, error);
            if (nNext < 0) {
                result.eOutcome = FileSendOutcome::kReadFailed;
                return result;
            }
            bLast = nNext == 0;
        }
        if (bStop() || !queue.IsClientConnected()) {
            result.eOutcome = FileSendOutcome::kCancelled;
            return result;
        }
        item.m_nDataLength = static_cast<int32_t>(nCurrent);
        std::memcpy(item.m_Data, current.data(), static_cast<size_t>(nCurrent));
        request.m_Header.m_nFlagWord = bLast ? kLastFileBlock : 0;
        const int nOperation =
            result.nRequests == 0 ? kFirstBlockOperation : (bLast ? kLastBlockOperation : kMiddleBlockOperation);
        if (bLast) {
            BackupFile_Response_Msg answer;
            queue.CallFileRequestWithin(request, answer, nOperation, ClientAnswerWait());
            ++result.nRequests;
            if (answer.m_Error.m_nNumber != 0) {
                error = answer.m_Error;
                result.eOutcome = FileSendOutcome::kNotTaken;
            }
            return result;
        }
        if (!queue.QueueFileRequest(request, nOperation)) {
            result.eOutcome = FileSendOutcome::kCancelled;
            return result;
        }
        ++result.nRequests;
        current.swap(next);
        nCurrent = nNext;
    }
}
