#include "activity/archiving/zekfileprocessing.h"

#include <algorithm>
#include <utility>

#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"

namespace zekfileprocessing {
namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int KindSlot(int nKind)
{
    if (nKind == kZekStreamLibraryLink)
        return 1;
    if (nKind == kZekStreamDelta)
        return 2;
    return 0;
}

}  // namespace
}  // namespace zekfileprocessing

std::vector<int64_t> SelectGenerationsToSend(int64_t nOptions, ZekGenerationTable& table)
{
    std::vector<int64_t> chosen;
    const bool bLatestOnly =
        (nOptions & kZekOptionLatestOnly) != 0 && (nOptions & kZekOptionAllGenerationsFlag) == 0;
    if (bLatestOnly) {
        if (table.empty())
            return chosen;
        // The map runs by ascending number: the first of the largest time
        // wins.
        auto latest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->second.nBackupTime > latest->second.nBackupTime)
                latest = it;
        chosen.push_back(latest->first);
        ZekGenerationTable kept;
        int64_t nGeneration = latest->first;
        while (nGeneration > 0 && kept.find(nGeneration) == kept.end()) {
            const GenerationInfo info = table[nGeneration];
            kept[nGeneration] = info;
            nGeneration = info.nBaseGeneration;
        }
        table = std::move(kept);
    } else {
        for (const auto& [nGeneration, info] : table)
            if (info.bRequested)
                chosen.push_back(nGeneration);
    }
    auto timeOf = [&](int64_t nGeneration) {
        const auto found = table.find(nGeneration);
        return found == table.end() ? int64_t{-1} : found->second.nBackupTime;
    };
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](int64_t a, int64_t b) { return timeOf(a) < timeOf(b); });
    return chosen;
}

// ---- the work queue ----

CZekFileWorkQueue::CZekFileWorkQueue(std::function<bool()> isStopped, std::chrono::milliseconds nWait)
    : m_isStopped(std::move(isStopped)), m_nWait(nWait)
{
}

void CZekFileWorkQueue::QueueFile(FileWorkItem item)
{
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Items.push_back(std::move(item));
        while (m_Items.size() > kMostQueued && !(m_isStopped && m_isStopped())) {
            m_Work.notify_one();
            m_Work.wait_for(lock, m_nWait);
        }
    }
    m_Work.notify_all();
}

bool CZekFileWorkQueue::Take(FileWorkItem& item)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        if (m_isStopped && m_isStopped())
            return false;
        if (!m_Items.empty())
            break;
        if (m_bInputClosed)
            return false;
        m_Work.wait_for(lock, m_nWait);
    }
    item = std::move(m_Items.front());
    m_Items.pop_front();
    ++m_nInProgress;
    lock.unlock();
    m_Work.notify_one();
    return true;
}

void CZekFileWorkQueue::StartOwnFile()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_nInProgress;
}

void CZekFileWorkQueue::Done()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_LastActivity = std::chrono::steady_clock::now();
        if (m_nInProgress > 0)
            --m_nInProgress;
    }
    m_Work.notify_one();
}

void CZekFileWorkQueue::CloseInput()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bInputClosed = true;
    }
    m_Work.notify_all();
}

void CZekFileWorkQueue::WakeAll()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Work.notify_all();
}

size_t CZekFileWorkQueue::Queued()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Items.size();
}

size_t CZekFileWorkQueue::Pending()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Items.size() + m_nInProgress;
}

size_t CZekFileWorkQueue::InProgress()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nInProgress;
}

std::chrono::steady_clock::time_point CZekFileWorkQueue::LastActivity()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastActivity;
}

// ---- one file ----

void CZekFileProcessor::Count(const GenerationInfo& info, bool bSent, int64_t nBytes)
{
    if (m_Job.pProgress == nullptr)
        return;
    SZekProgress& progress = *m_Job.pProgress;
    if (bSent) {
        ++progress.nSentFiles;
        progress.nSentSize += info.nSecondSize;
        progress.nTransferredBytes += nBytes;
    }
    ++progress.nProcessedFiles;
    progress.nProcessedSize += info.nSecondSize;
    const int nSlot = zekfileprocessing::KindSlot(info.nKind);
    ++progress.nKindFiles[nSlot];
    progress.nKindSizes[nSlot] += info.nSecondSize;
}

bool CZekFileProcessor::ProcessFile(CFileStore* pStore, int64_t nApplicationId, int64_t nDirectoryId,
                                    const SZekScannedFile& file, ZekGenerationTable& table,
                                    extendfs::CExtFSPath* pPathCache)
{
    if (Stopped() || !m_Job.pConnection || !m_Job.pConnection->IsConnected() || table.empty())
        return false;
    const std::vector<int64_t> chosen = SelectGenerationsToSend(m_Job.nOptions, table);
    if (chosen.empty())
        return true;
    CZekFileDataSender sender(m_Job.pPathManager, m_Job.pConnection, m_Job.nJobId, pPathCache);
    const bool bAsk = (file.nFlags & kZekScannedSendAll) == 0 || (m_Job.nOptions & kZekOptionAlwaysAsk) != 0;
    ZekGenerationMap sent;
    ZekLibraryMap libraries;
    CZekArchiverConnection& connection = *m_Job.pConnection;
    for (const int64_t nGeneration : chosen) {
        const GenerationInfo info = table[nGeneration];
        int64_t nOut1 = 0, nOut2 = 0;
        if (bAsk) {
            CApiError error;
            if (!connection.SendGeneration(m_Job.nJobId, file.nZekDirId, file.nZekFileId, info.nBackupTime,
                                           info.nFirstSize, info.nSecondSize, false, nOut1, nOut2, error)) {
                error.AddErrorText(file.sName.c_str());
                AddError(error);
                return false;
            }
        }
        if (nOut1 != 0) {
            // The archiving server holds it already.
            Count(info, false, 0);
            sent[nGeneration] = {nOut1, nOut2};
            continue;
        }
        if (info.nLibraryId != 0 && libraries.find(info.nLibraryId) == libraries.end()) {
            CApiError error;
            int64_t nLibraryRef = 0;
            if (!sender.SendLibraryFile(m_Job.nAccountId, m_Job.nClientId, info.nLibraryId, m_Job.isStopped,
                                        nLibraryRef, error)) {
                AddError(error);
                return false;
            }
            libraries[info.nLibraryId] = nLibraryRef;
        }
        if (info.nBaseGeneration > 0 && sent.find(info.nBaseGeneration) == sent.end()) {
            const GenerationInfo base = table[info.nBaseGeneration];
            if (bAsk) {
                CApiError error;
                int64_t nBase1 = 0, nBase2 = 0;
                if (connection.SendGeneration(m_Job.nJobId, file.nZekDirId, file.nZekFileId, base.nBackupTime,
                                              base.nFirstSize, base.nSecondSize, true, nBase1, nBase2, error)) {
                    if (nBase1 != 0)
                        sent[info.nBaseGeneration] = {nBase1, nBase2};
                } else {
                    error.AddErrorText(file.sName.c_str());
                    AddError(error);
                }
            }
        }
        StoredFileKey key;
        key.nAccountId = m_Job.nAccountId;
        key.nBoxId = m_Job.nClientId;
        key.nSetId = m_Job.nSetId;
        key.nApplicationId = nApplicationId;
        key.nDirectoryId = nDirectoryId;
        key.nFileId = file.nFileId;
        key.nGeneration = nGeneration;
        std::string sPath;
        m_Job.pPathManager->GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, nApplicationId, nDirectoryId,
                                       file.nFileId, nGeneration);
        const int64_t nBefore = sender.SentBytes();
        CApiError error;
        if (!sender.SendFile(pStore, key, sPath, file.nZekDirId, file.nZekFileId, info.nBackupTime, info.nFirstSize,
                             info.nSecondSize, m_Job.isStopped, sent, libraries, m_Job.nMaxChainLength, nOut1, nOut2,
                             error)) {
            AddError(error);
            if (m_Job.pProgress != nullptr)
                ++m_Job.pProgress->nFailedFiles;
            return false;
        }
        Count(info, true, sender.SentBytes() - nBefore);
        sent[nGeneration] = {nOut1, nOut2};
        if (m_Job.pProgress != nullptr && m_Job.refresh) {
            const int64_t nNow = zekfileprocessing::NowMs();
            int64_t nNext = m_Job.pProgress->nNextRefreshMs.load();
            if (nNow >= nNext && m_Job.pProgress->nNextRefreshMs.compare_exchange_strong(nNext, nNow + 1000))
                m_Job.refresh();
        }
    }
    return true;
}
