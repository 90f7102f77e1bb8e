// The tasks of an activity that is given them while it runs (the file
// optimisation, the log clean-up): any thread adds tasks and then says the
// input is complete; the activity's Run takes them in the order they were
// added, keeping each as taken, until the input is complete and none is
// left, or a stop is asked for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

template <class Task>
class CActivityTaskQueue {
public:
    // Appends a task and wakes TakeAll.  Any thread.
    void Add(const Task& task)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Tasks.push_back(task);
        m_Changed.notify_all();
    }
    // No more tasks come; wakes TakeAll.  Any thread.
    void SetInputComplete()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bInputComplete = true;
        m_Changed.notify_all();
    }
    // Wakes TakeAll, so that it asks its stop again (the activity's OnStop).
    void Wake()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Changed.notify_all();
    }

    // Takes the tasks in order until the input is complete and none is
    // left, or stopRequested() answers true (asked under the queue's lock,
    // again after each Wake).
    template <class StopRequested>
    void TakeAll(StopRequested stopRequested)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            m_Changed.wait(lock, [&] { return stopRequested() || !m_Tasks.empty() || m_bInputComplete; });
            if (stopRequested() || m_Tasks.empty())
                break;  // stopped, or input complete and nothing left
            m_Taken.push_back(m_Tasks.front());
            m_Tasks.pop_front();
        }
    }

    // Waits for the next task and takes it (kept as taken): false when
    // stopRequested() answers true or the input is complete and none is
    // left.  For a Run that works on each task before it takes the next.
    template <class StopRequested>
    bool TakeNext(Task& task, StopRequested stopRequested)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return stopRequested() || !m_Tasks.empty() || m_bInputComplete; });
        if (stopRequested() || m_Tasks.empty())
            return false;
        task = m_Tasks.front();
        m_Taken.push_back(task);
        m_Tasks.pop_front();
        return true;
    }
    // The tasks not taken yet.  Any thread.
    int64_t Queued() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return static_cast<int64_t>(m_Tasks.size());
    }
    // The tasks taken, in order.  Any thread.
    std::vector<Task> Taken() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Taken;
    }

private:
    mutable std::mutex m_Lock;  // a leaf; the members below
    std::condition_variable m_Changed;
    std::deque<Task> m_Tasks;
    std::vector<Task> m_Taken;
    bool m_bInputComplete = false;
};
