// A healing queue for tests and benchmarks: hands out the given sets of
// one client in order, each once, and keeps what the activity recorded —
// the events of each set it took, the last entry and event recorded, and
// the sets it asked to take out of the queue.  Any thread.
//
//   CTestHealingQueue queue(3, 4, {5});
//   queue.Template().breakpoint[2] = 500;   // before the activity starts
//   auto pHealing = std::make_shared<CQvHealing>(healing::HEAL_UNPACED, &queue);
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "activity/healing/qvhealing.h"

class CTestHealingQueue : public IHealingQueue {
public:
    CTestHealingQueue(int64_t nAccountId, int64_t nClientId, std::vector<int64_t> sets)
        : m_Sets(std::move(sets))
    {
        m_Template.acc_id = nAccountId;
        m_Template.box_id = nClientId;
    }

    // What every handed-out entry starts from (its set id filled in).  Only
    // before the activity starts.
    HealingEntry& Template() { return m_Template; }
    // The pace factor the activity is given (1 unless set).
    void SetSpeedFactor(float fFactor)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_fSpeed = fFactor;
    }

    bool NextHealing(HealingEntry& entry, uint64_t, int64_t) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_nNext >= m_Sets.size())
            return false;
        entry = m_Template;
        entry.req_id = m_Sets[m_nNext++];
        m_Rounds.emplace_back();
        return true;
    }
    bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Rounds.empty())
            m_Rounds.back().push_back(nEvent);
        m_Last = entry;
        m_nLastEvent = nEvent;
        return true;
    }
    bool NeedHealing(uint64_t) override { return false; }
    float GetSpeedFactor(uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_fSpeed;
    }
    bool DelBackupSet(int64_t nBoxId, int64_t nReqId) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Removed.emplace_back(nBoxId, nReqId);
        return true;
    }

    // The events recorded for each set taken, in the order taken.
    std::vector<std::vector<int32_t>> Rounds()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Rounds;
    }
    // Every event recorded, in order.
    std::vector<int32_t> Events()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<int32_t> events;
        for (const std::vector<int32_t>& round : m_Rounds)
            events.insert(events.end(), round.begin(), round.end());
        return events;
    }
    HealingEntry LastEntry()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Last;
    }
    int32_t LastEvent()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nLastEvent;
    }
    // {client, set} of each DelBackupSet.
    std::vector<std::pair<int64_t, int64_t>> Removed()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Removed;
    }

private:
    std::mutex m_Mutex;
    HealingEntry m_Template;
    std::vector<int64_t> m_Sets;
    size_t m_nNext = 0;
    float m_fSpeed = 1.0f;
    std::vector<std::vector<int32_t>> m_Rounds;
    HealingEntry m_Last;
    int32_t m_nLastEvent = 0;
    std::vector<std::pair<int64_t, int64_t>> m_Removed;
};
