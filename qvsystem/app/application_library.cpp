// The library services of a run: the library worker (after-backup
// processing activity).
#include "qvsystem/app/application.h"

#include <map>
#include <memory>
#include <mutex>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "system/library/lookupfiles.h"
#include "system/libraryqueues.h"
#include "system/signaturecounts.h"

namespace {
// Type word of the start failure: an error of the operating class.
constexpr int32_t kPrivateLibraryNotStartedType = 0x301;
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
    // One adapter per application object, alive as long as it is.
    static std::mutex s_AdapterLock;
    static std::map<CQvSystemApplication*, std::unique_ptr<CApplicationSignatureCounts>> s_Adapters;
    {
        std::lock_guard<std::mutex> lock(s_AdapterLock);
        std::unique_ptr<CApplicationSignatureCounts>& pAdapter = s_Adapters[this];
        if (!pAdapter)
            pAdapter = std::make_unique<CApplicationSignatureCounts>(*this);
        InstallSignatureCounts(pAdapter.get());
    }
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
    CApiError error;
    SetKeyError(error, kPrivateLibraryNotStartedType, "QVERR_PRIVATE_LIBRARY_NOT_STARTED");
    error.AddErrorText(g_ResourceReader.getActivityName(kPrivateLibraryActivity).c_str());
    LogApiError(error, "", 0, "");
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
