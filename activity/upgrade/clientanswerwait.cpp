#include "activity/upgrade/clientanswerwait.h"

#include <algorithm>
#include <atomic>

namespace {
constexpr std::chrono::milliseconds kDefaultClientAnswerWait = std::chrono::seconds(300);
std::atomic<int64_t> g_nClientAnswerWaitMs{kDefaultClientAnswerWait.count()};
}  // namespace

std::chrono::milliseconds ClientAnswerWait()
{
    return std::chrono::milliseconds(g_nClientAnswerWaitMs.load());
}

void SetClientAnswerWait(std::chrono::milliseconds wait)
{
    g_nClientAnswerWaitMs.store(std::max<int64_t>(wait.count(), 1));
}
