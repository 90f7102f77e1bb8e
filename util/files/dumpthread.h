// Writes a diagnostic dump of a list of texts on a thread of its own.  The
// dump is a configuration file (util/configfile.h) named "qvs_dump.<seconds
// since 1970>" in the server's private directory, with the keys "Dump Type",
// "Dump Items" and "Item 0", "Item 1", ... where every item is stored as a
// secret of scheme "aes-128-cbc$": the plain texts never reach the disk.
// The file is always created new (never through a symbolic link, never over
// an existing file, mode 0600); a dump that cannot be written is logged at
// error priority without the items' texts.
//
//   auto* pDump = new CQvDumpThread(nType, items);
//   pDump->Start();
//   pDump->WaitStarted();     // the thread runs; the file may not exist yet
//   ...
//   pDump->WaitFinished();    // the dump is written (or its failure logged)
//
// The destructor waits for a run that was started, so the object may be
// destroyed at any time after Start.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class CApiError;

class CQvDumpThread {
public:
    CQvDumpThread(int nDumpType, const std::vector<std::string>& items);
    CQvDumpThread(const CQvDumpThread&) = delete;
    CQvDumpThread& operator=(const CQvDumpThread&) = delete;
    // Waits until a run started by Start has finished.
    virtual ~CQvDumpThread();

    // Runs Run on a new detached (protected) thread, registered as started
    // at "../../util/cqvdump" line 66.
    void Start();
    // Returns once Run has begun.
    void WaitStarted();
    // Returns once every run started by Start has finished (at once when
    // none was started).
    void WaitFinished();
    // Writes the dump file; a failure is logged.  The object's lock is not
    // held while the file is written.
    void Run();

    // The path of the file written by the last successful Run, empty when
    // none was written or a run is still writing it.
    std::string GetLastPath() const;

    // The name of a dump file made at the time.
    static std::string FileName(long nTime);

private:
    bool WriteDump(std::string& sPath, CApiError& error) const;

    // Guards the fields below.  A leaf: the thread starts, and the dump is
    // coded and written (with the file-system change hook), with it
    // released.
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Items;
    int m_nDumpType;
    bool m_bStarted = false;
    // Threads started by Start that have not finished Run yet.
    int m_nPendingRuns = 0;
    std::string m_sLastPath;
    std::condition_variable m_Condition;
};
