// An activity for tests of the activity manager's users: it runs until it
// is asked to stop and keeps the reason and text it was stopped with.  It
// keeps no session row, so it needs no database.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/apierror.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"

class CWaitingActivity : public CActivity {
public:
    explicit CWaitingActivity(int nType) : CActivity(nType) { SetActivityType(nType); }

    void OpenSessionLog() override {}
    void CloseSessionLog() override {}
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return IsStopRequested(); });
    }
    void OnStop() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Changed.notify_all();
    }

    // The stop reason; 0 while not asked to stop.
    int Reason() { return IsStopRequested() ? GetStopReasonCode() : 0; }
    // "running", or "<reason> <text>" once asked to stop.
    std::string How()
    {
        return !IsStopRequested() ? "running" : std::to_string(GetStopReasonCode()) + " " + GetStopReasonText();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
};

// Starts the activity with an id from the director; false (the refusal
// printed) when the manager refuses it.
inline bool StartTestActivity(CActivityManager& manager, const std::shared_ptr<CGenericActivity>& pActivity)
{
    CApiError error;
    const bool bStarted = manager.StartActivity(pActivity, error);
    if (!bStarted)
        std::printf("start refused: %s\n", error.m_sText.c_str());
    return bStarted;
}
