// Test support: a monitor target that keeps every status line published
// while it is installed, with the id of the activity that sent it.
//
//   CRecordingMonitor monitor;
//   SetMonitorLogTarget(&monitor);
//   ... run the activity ...
//   ResetMonitorLogTarget(&monitor);
//   for (const SysMonitorLogList& line : monitor.LinesOf(nActivityId)) ...
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ombrixapi/records/monitorrecords.h"
#include "system/chain/monitorlog.h"

class CRecordingMonitor : public IMonitorLogTarget {
public:
    bool AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.emplace_back(nActivityId, line);
        return true;
    }
    // Every line, in the order published.
    std::vector<SysMonitorLogList> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<SysMonitorLogList> out;
        for (const auto& entry : m_Lines)
            out.push_back(entry.second);
        return out;
    }
    // The lines of one activity, in the order published.
    std::vector<SysMonitorLogList> LinesOf(int64_t nActivityId)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<SysMonitorLogList> out;
        for (const auto& entry : m_Lines)
            if (entry.first == nActivityId)
                out.push_back(entry.second);
        return out;
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<int64_t, SysMonitorLogList>> m_Lines;
};
