// The hosts the library worker's new-library and link workers run their
// steps with: what a task queues is kept until the step says the task is
// worked, and is then written and queued together with the deletion of the
// task's own pub_resume row (CPrivateThread::CommitFollowUps).
#pragma once

#include <vector>

#include "system/library/privatethread.h"

// What both hosts do alike, over the interface Host they implement (Step:
// its step type): the owner's activity id, stop and answer at each step,
// and the follow-ups kept until the task is worked.
template <class Host, class Step>
class CPrivateThread::CWorkerHost : public Host {
public:
    CWorkerHost(CPrivateThread& owner, std::vector<CApiError>& errors) : m_Owner(owner), m_Errors(errors) {}
    void QueueLibraryFile(const LibraryTask& task) override
    {
        m_FollowUps.tasks.emplace_back(kLibFilesQueue, task);
    }
    int64_t HostActivityId() override { return m_Owner.HostActivityId(); }
    bool HostStopRequested() override { return m_Owner.HostStopRequested(); }
    bool ContinueAt(Step step, CApiError& error) override { return static_cast<Host&>(m_Owner).ContinueAt(step, error); }
    void TaskWorked(const LibraryTask& task) override
    {
        m_FollowUps.worked.push_back(task.nResumeId);
        m_Owner.CommitFollowUps(m_FollowUps, m_Errors);
    }

protected:
    CPrivateThread& m_Owner;
    FollowUps m_FollowUps;

private:
    std::vector<CApiError>& m_Errors;
};

class CPrivateThread::CNewLibraryWorkerHost : public CWorkerHost<INewLibraryHost, NewLibraryStep> {
public:
    using CWorkerHost::CWorkerHost;
    void QueueCheckLink(const CheckLinkTask& task) override { m_FollowUps.checks.push_back(task); }
    void CountNewEntry(int64_t nBytes) override { m_Owner.CountNewEntry(nBytes); }
};

class CPrivateThread::CLinkWorkerHost : public CWorkerHost<ILinkLibraryHost, LinkLibraryStep> {
public:
    using CWorkerHost::CWorkerHost;
    bool HostYieldRequested() override { return m_Owner.HostYieldRequested(); }
    void HostYieldPoint() override { m_Owner.HostYieldPoint(); }
    IStoppableErrorHolder* HostChainActivity() override { return m_Owner.HostChainActivity(); }
};
