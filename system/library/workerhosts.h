// The hosts the library worker's new-library and link workers run their
// steps with: what a task queues is kept until the step says the task is
// worked, and is then written and queued together with the deletion of the
// task's own pub_resume row (CPrivateThread::CommitFollowUps).
#pragma once

#include <vector>

#include "system/library/privatethread.h"

class CPrivateThread::CNewLibraryWorkerHost : public INewLibraryHost {
public:
    CNewLibraryWorkerHost(CPrivateThread& owner, std::vector<CApiError>& errors) : m_Owner(owner), m_Errors(errors) {}
    void QueueLibraryFile(const LibraryTask& task) override
    {
        m_FollowUps.tasks.emplace_back(kLibFilesQueue, task);
    }
    void QueueCheckLink(const CheckLinkTask& task) override { m_FollowUps.checks.push_back(task); }
    void CountNewEntry(int64_t nBytes) override { m_Owner.CountNewEntry(nBytes); }
    int64_t HostActivityId() override { return m_Owner.HostActivityId(); }
    bool HostStopRequested() override { return m_Owner.HostStopRequested(); }
    bool ContinueAt(NewLibraryStep step, CApiError& error) override
    {
        return static_cast<INewLibraryHost&>(m_Owner).ContinueAt(step, error);
    }
    void TaskWorked(const LibraryTask& task) override
    {
        m_FollowUps.worked.push_back(task.nResumeId);
        m_Owner.CommitFollowUps(m_FollowUps, m_Errors);
    }

private:
    CPrivateThread& m_Owner;
    std::vector<CApiError>& m_Errors;
    FollowUps m_FollowUps;
};

class CPrivateThread::CLinkWorkerHost : public ILinkLibraryHost {
public:
    CLinkWorkerHost(CPrivateThread& owner, std::vector<CApiError>& errors) : m_Owner(owner), m_Errors(errors) {}
    void QueueLibraryFile(const LibraryTask& task) override
    {
        m_FollowUps.tasks.emplace_back(kLibFilesQueue, task);
    }
    int64_t HostActivityId() override { return m_Owner.HostActivityId(); }
    bool HostStopRequested() override { return m_Owner.HostStopRequested(); }
    bool HostYieldRequested() override { return m_Owner.HostYieldRequested(); }
    void HostYieldPoint() override { m_Owner.HostYieldPoint(); }
    IStoppableErrorHolder* HostChainActivity() override { return m_Owner.HostChainActivity(); }
    bool ContinueAt(LinkLibraryStep step, CApiError& error) override
    {
        return static_cast<ILinkLibraryHost&>(m_Owner).ContinueAt(step, error);
    }
    void TaskWorked(const LibraryTask& task) override
    {
        m_FollowUps.worked.push_back(task.nResumeId);
        m_Owner.CommitFollowUps(m_FollowUps, m_Errors);
    }

private:
    CPrivateThread& m_Owner;
    std::vector<CApiError>& m_Errors;
    FollowUps m_FollowUps;
};
