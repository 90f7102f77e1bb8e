// Activities for tests of the activity manager's users that run until they
// are asked to stop: CWaitingActivity keeps the reason and text it was
// stopped with and no session row, so it needs no database;
// CWaitingClientActivity is a client session (its session row the real
// one) that a test starts on a client's connection.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/apierror.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"
#include "system/chain/clientactivity.h"

// Where a waiting activity's Run waits until it is asked to stop: Wait
// returns once bStopped() holds, looked at again at each Wake.
class CStopWait {
public:
    template <class Stopped>
    void Wait(Stopped bStopped)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, bStopped);
    }
    void Wake()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
};

class CWaitingActivity : public CActivity {
public:
    explicit CWaitingActivity(int nType) : CActivity(nType) { SetActivityType(nType); }

    void OpenSessionLog() override {}
    void CloseSessionLog() override {}
    void Run() override { m_Stop.Wait([this] { return IsStopRequested(); }); }
    void OnStop() override { m_Stop.Wake(); }

    // The stop reason; 0 while not asked to stop.
    int Reason() { return IsStopRequested() ? GetStopReasonCode() : 0; }
    // "running", or "<reason> <text>" once asked to stop.
    std::string How()
    {
        return !IsStopRequested() ? "running" : std::to_string(GetStopReasonCode()) + " " + GetStopReasonText();
    }

private:
    CStopWait m_Stop;
};

// A client session of type nType that runs until it is asked to stop: the
// connection's wake, which a stop gives too (CClientActivity::OnStop), ends
// its wait once the stop is asked for.
class CWaitingClientActivity : public CClientActivity {
public:
    explicit CWaitingClientActivity(int nType) : CClientActivity(nType) { SetActivityType(nType); }

    void Run() override { m_Stop.Wait([this] { return IsStopRequested(); }); }
    void WakeIO() override { m_Stop.Wake(); }

private:
    CStopWait m_Stop;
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
