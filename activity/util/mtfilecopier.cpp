/*
 * Walks a directory tree with two thread groups joined by two queues: scanners take directories
 * from m_Directories, push the sub-directories they find back into it and the other entries into
 * m_Files, which the copiers empty. Copy resets both queues, seeds the first with the root and
 * fixes m_nPrefixLength before a thread starts, so the workers read that length without a lock.
 * The scanners are joined before the copiers, because only scanners produce files.
 */
#include "activity/util/mtfilecopier.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "platform/threadstart.h"

CMTFileCopier::CMTFileCopier(int nScanThreads, int nCopyThreads, CApiErrorHolder* pErrors, StopTest stop,
                             DirectoryCallback onDirectory, FileCallback onFile, EntryFilter filter)
    : m_nScanThreads(std::max(1, nScanThreads)),
      m_nCopyThreads(std::max(1, nCopyThreads)),
      m_pErrors(pErrors),
      m_Stop(std::move(stop)),
      m_OnDirectory(std::move(onDirectory)),
      m_OnFile(std::move(onFile)),
      m_Filter(std::move(filter))
{
}

void CMTFileCopier::Copy(const std::string& sRoot)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Directories.Reset();
    m_Files.Reset();
    m_bAbort = false;

    // An empty root stays empty (it cannot be opened, which is reported):
    // with a "/" it would name the whole file system.
    std::string sPrefix = sRoot;
    if (!sPrefix.empty())
        platformfs::AddLastSlash(sPrefix);
    // For the root "/data/source" the prefix is "/data/source/", 13 characters, so the file
    // "/data/source/a/b.txt" is handed on as "a/b.txt".
    m_nPrefixLength = sPrefix.size();

    // The directory queue ends as soon as it is empty and no scanner is
    // listing a directory; the file queue only once every scanner has ended.
    m_Directories.Push(sPrefix);
    m_Directories.SetFinished(true);

    CThreadGroup copyThreads;
    CThreadGroup scanThreads;
    try {
        for (int i = 0; i < m_nCopyThreads; ++i)
            StartGroupThread(copyThreads, [this] { FileCopyThread(); }, __FILE__, __LINE__);
        for (int i = 0; i < m_nScanThreads; ++i)
            StartGroupThread(scanThreads, [this] { DirectoryScanThread(); }, __FILE__, __LINE__);
    } catch (...) {
        // The flag ends workers at their next item, but a copier may be waiting in Pop on an empty
        // queue. Finishing m_Files lets it leave; without that the join of the copiers would not
        // return.
        m_bAbort = true;
        m_Files.SetFinished(true);
        scanThreads.JoinAll();
        copyThreads.JoinAll();
        throw;
    }
    scanThreads.JoinAll();
    m_Files.SetFinished(true);
    copyThreads.JoinAll();
}

bool CMTFileCopier::StopRequested() const
{
    // An empty stop test means "go on": calling an empty std::function would throw.
    return m_bAbort || (m_Stop && m_Stop());
}

void CMTFileCopier::ReportError(const CApiError& err) const
{
    if (m_pErrors)
        m_pErrors->AddError(err);
}

namespace {

// Finishes the worker's item however the worker ends, also when a callback
// throws: an item left in process would keep the other workers waiting.
class CFinishOnExit {
public:
    explicit CFinishOnExit(CMTItemQueue::Token& token) : m_Token(token) {}
    ~CFinishOnExit() { CMTItemQueue::Finish(m_Token); }
    CFinishOnExit(const CFinishOnExit&) = delete;
    CFinishOnExit& operator=(const CFinishOnExit&) = delete;

private:
    CMTItemQueue::Token& m_Token;
};

} // namespace

void CMTFileCopier::DirectoryScanThread()
{
    CMTItemQueue::Token token;
    // Declared after the token, so it is destroyed first and still finds the token alive.
    CFinishOnExit finish(token);
    std::string sDirectory;
    while (m_Directories.Pop(sDirectory, token)) {
        if (StopRequested())
            break;
        ScanDirectory(sDirectory);
        // The directory is finished only after ScanDirectory has pushed its sub-directories, so
        // the queue cannot look exhausted while entries are still to come.
        CMTItemQueue::Finish(token);
    }
}

void CMTFileCopier::ScanDirectory(const std::string& sDirectory)
{
    CDirectoryReader reader;
    if (!reader.Open(sDirectory.c_str())) {
        CApiError err;
        err.SetSystemError();
        err.AddErrorText(sDirectory.c_str());
        ReportError(err);
        return;
    }
    if (m_OnDirectory && !m_OnDirectory(sDirectory.substr(m_nPrefixLength)))
        return;
    std::string sName;
    while (reader.ReadNext(sName)) {
        std::string sFull = sDirectory + sName;
        platformfs::_tag_stat_struct st;
        CApiError err;
        if (!platformfs::FileStat(sFull.c_str(), st, err)) {
            // An entry without a status is skipped; the rest of the directory is still listed.
            ReportError(err);
            continue;
        }
        const bool bDirectory = st.kind == 1;
        if (m_Filter && !m_Filter(sFull, bDirectory))
            continue;
        if (bDirectory) {
            // The slash is added after the filter, which sees the bare path, and lets the next
            // scan append entry names directly.
            sFull += '/';
            m_Directories.Push(std::move(sFull));
        } else {
            m_Files.Push(std::move(sFull));
        }
    }
}

void CMTFileCopier::FileCopyThread()
{
    CMTItemQueue::Token token;
    CFinishOnExit finish(token);
    std::string sFile;
    while (m_Files.Pop(sFile, token)) {
        if (StopRequested())
            break;
        if (m_OnFile)
            m_OnFile(sFile.substr(m_nPrefixLength), sFile);
        CMTItemQueue::Finish(token);
    }
}
