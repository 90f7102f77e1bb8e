#include "platform/mountblocks.h"

#include <condition_variable>
#include <exception>

#include "platform/threadstart.h"

// One call's questions and answers, shared by the caller and the thread.
struct CMountBlocksProbe::SRound {
    std::mutex m_Lock;  // a leaf: guards the fields below
    std::condition_variable m_Answered;
    bool m_bDone = false;
    std::vector<std::string> m_Paths;
    std::vector<uint64_t> m_Blocks;
};

CMountBlocksProbe::EResult CMountBlocksProbe::Probe(const std::vector<std::string>& paths,
                                                    std::chrono::milliseconds limit,
                                                    std::vector<uint64_t>& blocks)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pPending) {
        std::lock_guard<std::mutex> roundLock(m_pPending->m_Lock);
        if (!m_pPending->m_bDone)
            return kBusy;
        m_pPending.reset();
    }
    auto pRound = std::make_shared<SRound>();
    pRound->m_Paths = paths;
    const StatFunction pfnStat = m_pfnStat;
    try {
        StartDetachedThread(
            [pRound, pfnStat] {
                std::vector<uint64_t> answers;
                answers.reserve(pRound->m_Paths.size());
                for (const std::string& sPath : pRound->m_Paths) {
                    struct statvfs info = {};
                    answers.push_back(pfnStat(sPath.c_str(), &info) == 0 ? static_cast<uint64_t>(info.f_blocks) : 0);
                }
                {
                    std::lock_guard<std::mutex> roundLock(pRound->m_Lock);
                    pRound->m_Blocks = std::move(answers);
                    pRound->m_bDone = true;
                }
                pRound->m_Answered.notify_all();
            },
            __FILE__, __LINE__);
    } catch (const std::exception&) {
        return kNoThread;
    }
    std::unique_lock<std::mutex> roundLock(pRound->m_Lock);
    if (!pRound->m_Answered.wait_for(roundLock, limit, [&] { return pRound->m_bDone; })) {
        m_pPending = pRound;
        return kTimedOut;
    }
    blocks = std::move(pRound->m_Blocks);
    return kAnswered;
}
