// An activity for tests of the activity manager's users: it runs until it
// is asked to stop and keeps the reason and text it was stopped with.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "system/activitymanager.h"

class CWaitingActivity : public IActivity {
public:
    explicit CWaitingActivity(int nType) : m_nType(nType) {}

    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_nReason != 0; });
    }
    void StopWithReason(int nReason, const std::string& sText) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nReason = nReason;
        m_sText = sText;
        m_Changed.notify_all();
    }
    int GetActivityType() const override { return m_nType; }

    // The stop reason; 0 while not asked to stop.
    int Reason()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nReason;
    }
    // "running", or "<reason> <text>" once asked to stop.
    std::string How()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nReason == 0 ? "running" : std::to_string(m_nReason) + " " + m_sText;
    }

private:
    const int m_nType;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_nReason = 0;
    std::string m_sText;
};
