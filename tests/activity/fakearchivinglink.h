// An archiving link for tests of the sessions that archive: it records the
// jobs it is asked to open (or refuses them as a server without an
// archiver does), and each job records what it is given and archives it at
// once, or fails as told.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "activity/archiving/sessionarchiver.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"

namespace testarchive {

class FakeJob : public IArchivingJob {
public:
    bool AddItem(const std::shared_ptr<CFileStore>&, const ZekArchiveItem& item, CApiError&) override
    {
        queued.push_back(item);
        return true;
    }
    bool ArchiveFile(const std::shared_ptr<CFileStore>&, const ZekArchiveItem& item, CApiError& error) override
    {
        archived.push_back(item);
        if (bFailArchive)
            extendfs::SetExtError(error, "QVERR_ARCHIVING_OF_FILE_FAILED", item.nDirectoryId, item.nFileId);
        return !bFailArchive;
    }
    void CheckIdle() override { ++nIdleChecks; }
    bool WaitForCompletion(CApiError& error) override
    {
        ++nWaits;
        if (bFailWait)
            extendfs::SetExtError(error, "QVERR_ARCHIVING_OF_FILE_FAILED", 0, 0);
        return !bFailWait;
    }
    bool IsGone() override { return bGone; }
    int64_t GetJobId() override { return nJobId; }
    void Interrupt() override { ++nInterrupts; }
    void Detach() override { bDetached = true; }

    int64_t nJobId = 0;
    bool bFailArchive = false;
    bool bFailWait = false;
    bool bGone = false;
    bool bDetached = false;
    int nIdleChecks = 0;
    int nWaits = 0;
    int nInterrupts = 0;
    std::vector<ZekArchiveItem> queued;
    std::vector<ZekArchiveItem> archived;
};

class FakeLink : public IArchivingLink {
public:
    std::shared_ptr<IArchivingJob> OpenJob(const ArchivingJobRequest& request, JobStopped onStopped,
                                           CApiError& error) override
    {
        requests.push_back(request);
        if (bRefuse) {
            extendfs::SetExtError(error, "QVERR_CLN_ZEK_NOT_ALLOWED");
            return nullptr;
        }
        auto pJob = std::make_shared<FakeJob>();
        pJob->nJobId = 500 + static_cast<int64_t>(requests.size());
        jobs.push_back(pJob);
        stopped.push_back(std::move(onStopped));
        return pJob;
    }

    bool bRefuse = false;
    std::vector<ArchivingJobRequest> requests;
    std::vector<std::shared_ptr<FakeJob>> jobs;
    std::vector<JobStopped> stopped;
};

}  // namespace testarchive
