// The library worker's main loop and its workers.
#include <chrono>
#include <ctime>
#include <exception>
#include <vector>

#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/localizedstring.h"
#include "system/library/libraryrecords.h"
#include "system/library/privatethread.h"
#include "system/library/queuewatch.h"
#include "system/library/workerhosts.h"
#include "util/configids.h"
#include "system/libraryservice/signaturecounts.h"
#include "util/settings.h"

namespace {
// Seconds Run waits between two passes (one-second steps).
constexpr int kPassWaitSeconds = 120;
// The name a worker's escaped exception is logged with.
constexpr char kWorkerSource[] = "cprivatethread";
} // namespace

void CPrivateThread::WaitSecond()
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    m_WorkCond.wait_for(lock, std::chrono::seconds(1), [this] { return IsStopRequested(); });
}

void CPrivateThread::HandOverErrors(std::vector<CApiError>& errors)
{
    if (errors.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_ErrorReportMutex);
        for (const CApiError& error : errors)
            AddError(error);
    }
    errors.clear();
}

template <class Task, class Process>
void CPrivateThread::WorkerLoop(int nQueue, std::deque<Task>& queue, Process process)
{
    std::deque<Task> tasks;
    std::vector<CApiError> errors;
    bool bRowsFailing = false;
    while (!IsStopRequested()) {
        try {
            size_t nTaken = tasks.size();
            {
                std::unique_lock<std::mutex> lock(m_QueueMutex);
                if (tasks.empty())
                    m_WorkCond.wait(lock, [&] { return !queue.empty() || IsStopRequested(); });
                nTaken = tasks.size();
                if (!IsStopRequested() && tasks.size() < kWorkerTakeLimit) {
                    tasks.insert(tasks.end(), queue.begin(), queue.end());
                    queue.clear();
                }
            }
            // Kept across a kill from here on, until worked.
            WriteTakenRows(nQueue, tasks, nTaken, errors, bRowsFailing);
            if (!tasks.empty() && !IsStopRequested())
                process(tasks, errors);
            HandOverErrors(errors);
        } catch (const std::exception& e) {
            LogException(e, kWorkerSource, __LINE__);
        }
    }
    HandOverErrors(errors);
    // What was not worked off goes back, to be spilled with the rest.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    queue.insert(queue.end(), tasks.begin(), tasks.end());
}

void CPrivateThread::ProcessNewLibrary()
{
    std::vector<unsigned char> buffer(kNewLibraryBufferBytes);
    WorkerLoop(kNewLibraryQueue, m_NewLibrary, [&](std::deque<LibraryTask>& tasks, std::vector<CApiError>& errors) {
        CNewLibraryWorkerHost host(*this, errors);
        bool bRefused = false;
        while (!tasks.empty() && !IsStopRequested()) {
            const size_t nKnown = errors.size();
            if (ProcessNewLibraryBatch(tasks, host, errors, buffer.data())) {
                bRefused = false;
                continue;
            }
            // Not granted (the director's library lock is held elsewhere) or
            // no database: the tasks wait; one report per such stretch.
            if (bRefused)
                errors.resize(nKnown);
            bRefused = true;
            WaitSecond();
        }
    });
}

void CPrivateThread::RecordsWorker(int nQueue)
{
    bool bUnavailable = false;
    WorkerLoop(nQueue, TaskQueueOf(nQueue), [&](std::deque<LibraryTask>& tasks, std::vector<CApiError>& errors) {
        DBManager::ProcessManagerUser user;
        CApiError error;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr) {
            // The tasks wait for the database; one report per outage.
            if (!bUnavailable)
                errors.push_back(error);
            bUnavailable = true;
            WaitSecond();
            return;
        }
        bUnavailable = false;
        LibraryRecordsContext context{*pDatabase, errors, *this, InstalledSignatureCounts(),
                                      [this] { return IsStopRequested(); },
                                      static_cast<int64_t>(std::time(nullptr))};
        context.rowsWorked = [this](const std::vector<int64_t>& ids) { ReleaseRows(ids, true); };
        if (nQueue == kPrivateFilesQueue)
            ProcessPrivateFiles(context, tasks);
        else
            ProcessLibFiles(context, tasks);
    });
}

void CPrivateThread::PublishWaiting()
{
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        CopyCountersToMonitor();
    }
    const std::array<size_t, kQueueCount> lengths = QueueLengths();
    auto count = [](size_t n) { return CFormattableData(static_cast<int64_t>(n)); };
    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString("MON_MSG_PRIV_THR_WAITING", count(lengths[0]), count(lengths[1]),
                                             count(lengths[2]), count(lengths[3]), count(lengths[4])));
}

void CPrivateThread::Run()
{
    std::lock_guard<std::mutex> runLock(m_RunMutex);
    // A StopAndWait that came before the start (whose Begin cleared the
    // stop flag) still holds.
    if (m_bFinished.load())
        m_bStop.store(true);

    // The workers start once the server may write (setting 18 off): at the
    // start, or as soon as a read-only server is allowed to write again,
    // whose next pass then begins at once and reloads what was spilled
    // meanwhile.
    CThreadGroup workers;
    bool bWorkersStarted = false;
    auto startWorkers = [&] {
        if (bWorkersStarted || IsStopRequested() || Settings().GetBool(configid::kReadOnlyServer))
            return false;
        StartGroupThread(workers, [this] { ProcessNewLibrary(); }, __FILE__, __LINE__);
        StartGroupThread(workers, [this] { ProcessCheckLink(); }, __FILE__, __LINE__);
        StartGroupThread(workers, [this] { ProcessLinkLibrary(); }, __FILE__, __LINE__);
        StartGroupThread(workers, [this] { RecordsWorker(kPrivateFilesQueue); }, __FILE__, __LINE__);
        StartGroupThread(workers, [this] { RecordsWorker(kLibFilesQueue); }, __FILE__, __LINE__);
        bWorkersStarted = true;
        return true;
    };
    startWorkers();

    CQueueWatch watches[kQueueCount];
    while (!IsStopRequested()) {
        CSimpleErrorHolder errors;
        for (int nQueue = 1; nQueue <= kQueueCount; ++nQueue) {
            const CQueueWatch::Step step = watches[nQueue - 1].Pass(QueueLength(nQueue));
            if (step.action == CQueueWatch::Action::Spill)
                SpillQueues(errors, nQueue);
            else if (step.action == CQueueWatch::Action::Reload && bWorkersStarted)
                LoadSpilledTasks(errors, nQueue, step.nReload);
        }
        HandOverErrors(errors.m_Errors);
        for (int nStep = 0; nStep < kPassWaitSeconds && !IsStopRequested(); ++nStep) {
            PublishWaiting();
            WaitSecond();
            if (startWorkers())
                break;
        }
    }

    workers.JoinAll();
    CSimpleErrorHolder errors;
    SpillQueues(errors, 0);
    HandOverErrors(errors.m_Errors);
    SetResultCode(0);
    FinishSession();
}
