#include "activity/util/itemqueue.h"

#include <utility>

void CMTItemQueue::Push(std::string sItem)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Items.push_back(std::move(sItem));
    }
    m_Condition.notify_one();
}

bool CMTItemQueue::Pop(std::string& sItem, Token& token)
{
    Finish(token);
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Condition.wait(lock, [this] { return !m_Items.empty() || (m_bFinished && m_nInProcess == 0); });
    if (m_Items.empty())
        return false;
    sItem = std::move(m_Items.front());
    m_Items.pop_front();
    ++m_nInProcess;
    token = [this] { DecInProcess(); };
    return true;
}

void CMTItemQueue::SetFinished(bool bFinished)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bFinished = bFinished;
    }
    m_Condition.notify_all();
}

void CMTItemQueue::DecInProcess()
{
    bool bIdle = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        bIdle = --m_nInProcess == 0;
    }
    if (bIdle)
        m_Condition.notify_all();
}

void CMTItemQueue::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Items.clear();
    m_bFinished = false;
    m_nInProcess = 0;
}

void CMTItemQueue::Finish(Token& token)
{
    if (!token)
        return;
    Token finish = std::move(token);
    token = nullptr;
    finish();
}
