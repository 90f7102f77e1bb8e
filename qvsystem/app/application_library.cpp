// The library services of a run: the library worker (after-backup
// processing activity).
#include "qvsystem/app/application.h"

#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/activitystartfailure.h"
#include "system/library/lookupfiles.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/signaturecounts.h"

namespace {
constexpr char kPrivateLibraryActivity[] = "SYSBACKUP";

// The application's counter table and its readiness flag as the library
// services read them.
class CApplicationSignatureCounts : public ISignatureCounts {
public:
    explicit CApplicationSignatureCounts(CQvSystemApplication& application) : m_Application(application) {}
    bool IsReady() override { return m_Application.IsSignatureTableReady(); }
    void AddToCounterTable(const unsigned char* pSignature, int nBytes, int nAmount) override
    {
        m_Application.SignatureCounts().AddToCounterTable(pSignature, nBytes, nAmount);
    }
    int GetCounterTableValue(const unsigned char* pSignature, int nBytes) override
    {
        return m_Application.SignatureCounts().GetCount(pSignature, nBytes);
    }

private:
    CQvSystemApplication& m_Application;
};
} // namespace

void CQvSystemApplication::PrepareLibraryLookup()
{
    if (!m_pSignatureCountsView)
        m_pSignatureCountsView = std::make_shared<CApplicationSignatureCounts>(*this);
    InstallSignatureCounts(m_pSignatureCountsView.get());
    m_PublicThread.SetStoredFiles(std::make_shared<CLibraryLookupFiles>());
}

void CQvSystemApplication::StartPrivateLibrary()
{
    if (!m_pPrivateThread)
        m_pPrivateThread = std::make_shared<CPrivateThread>();
    CApiError refusal;
    if (m_Activities.StartActivity(m_pPrivateThread, refusal)) {
        InstallLibraryQueues(m_pPrivateThread);
        return;
    }
    // The manager's reason goes to the event log, named by the activity.
    LogApiError(ActivityNotStartedError(refusal, kPrivateLibraryActivity, "QVERR_PRIVATE_LIBRARY_NOT_STARTED"), "",
                0, "");
    m_pPrivateThread.reset();
}

void CQvSystemApplication::StopPrivateLibrary()
{
    if (!m_pPrivateThread) {
        InstallSignatureCounts(nullptr);
        return;
    }
    // Producers stop queueing first; whatever is queued then is spilled
    // to pub_resume by the worker's end and reloaded by the next start.
    InstallLibraryQueues(nullptr);
    m_pPrivateThread->StopAndWait();
    m_pPrivateThread.reset();
    InstallSignatureCounts(nullptr);
}
