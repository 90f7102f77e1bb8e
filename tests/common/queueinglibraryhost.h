// A host of the library worker's new-library and link steps that keeps
// what they queue (library-files and check-link tasks) and never stops,
// yields or reports to a chain activity, for tests and benchmarks that run
// the steps by hand.
#pragma once

#include <cstdint>
#include <deque>

#include "system/library/linklibrary.h"
#include "system/library/newlibrary.h"

class CQueueingLibraryHost : public INewLibraryHost, public ILinkLibraryHost {
public:
    explicit CQueueingLibraryHost(int64_t nActivityId) : m_nActivityId(nActivityId) {}
    void QueueLibraryFile(const LibraryTask& task) override { libraryFiles.push_back(task); }
    void QueueCheckLink(const CheckLinkTask& task) override { checkLinks.push_back(task); }
    void CountNewEntry(int64_t) override {}
    int64_t HostActivityId() override { return m_nActivityId; }
    bool HostStopRequested() override { return false; }
    bool HostYieldRequested() override { return false; }
    void HostYieldPoint() override {}
    IStoppableErrorHolder* HostChainActivity() override { return nullptr; }

    std::deque<LibraryTask> libraryFiles;
    std::deque<CheckLinkTask> checkLinks;

private:
    int64_t m_nActivityId;
};
