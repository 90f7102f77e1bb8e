// Support for the tests of the scheduled managers on the test PostgreSQL:
// an activity manager whose activities stay registered until the test lets
// their bodies run, and storage locations of the live storage below a test
// directory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/serverstoragefixture.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

// The bodies of the activities it starts wait for a turn (Release, or all
// once Open), so an activity stays registered, as a long one would, until
// the test ends it.
class CGatedActivityManager : public CActivityManager {
public:
    ~CGatedActivityManager() override
    {
        Open();
        StopAllActivities(kStopReasonServerStop, nullptr);
        WaitForActivities();
    }
    // Lets the next waiting body (or the next to come) run.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_GateLock);
        ++m_nTurns;
        m_GateChanged.notify_all();
    }
    // Lets every body run from now on.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_GateLock);
        m_bOpen = true;
        m_GateChanged.notify_all();
    }
    // Releases the activity's body and waits until it is no longer
    // registered.
    bool Finish(int64_t nActivityId)
    {
        Release();
        return WaitUntil([&] { return FindActivity(nActivityId) == nullptr; });
    }

protected:
    void StartBodyThread(CThreadGroup& group, std::function<void()> body) override
    {
        CActivityManager::StartBodyThread(group, [this, body = std::move(body)] {
            {
                std::unique_lock<std::mutex> lock(m_GateLock);
                m_GateChanged.wait(lock, [this] { return m_bOpen || m_nTurns > 0; });
                if (!m_bOpen)
                    --m_nTurns;
            }
            body();
        });
    }

private:
    std::mutex m_GateLock;
    std::condition_variable m_GateChanged;
    int m_nTurns = 0;
    bool m_bOpen = false;
};

// A server database of its own and, on request, storage locations of the
// live storage (g_sPathManager) below a test directory.  CGatedManagerTest
// adds a manager over a gated activity manager.
class CScheduledManagerTest : public CServerStorageTest {
protected:
    CScheduledManagerTest() : CServerStorageTest("qvsched_", true, {}) {}

    // Locations with these ids, each in a directory of its own.
    void MakeLocations(const std::vector<int64_t>& vIds) { m_Locations.Make(*this, vIds); }
};

// A scheduled manager over a gated activity manager; at the end every body
// may run and the director's system activities are switched on again (a
// test may have switched them off).
template <class Manager>
class CGatedManagerTest : public CScheduledManagerTest {
protected:
    void SetUp() override
    {
        CScheduledManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Manager.SetActivityManager(&m_Activities);
    }
    void TearDown() override
    {
        m_Activities.Open();
        GetQvDirector().setSystemActivitiesEnabled(true);
        GetQvDirector().setSystemActivitiesState(true);
        CScheduledManagerTest::TearDown();
    }

    CGatedActivityManager m_Activities;
    Manager m_Manager;
};
