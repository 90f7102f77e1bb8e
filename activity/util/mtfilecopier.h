// Walks a directory tree with a group of directory-scan threads and hands
// every accepted file to a group of file-copy threads.  What "copy" means is
// the owner's: it supplies a stop test, a directory callback, a file
// callback and an entry filter, and an error holder for what goes wrong in
// the walk.
//
//   CMTFileCopier copier(2, 4, &activity,
//       [&] { return activity.IsStopRequested(); },
//       [&](const std::string& sRel) { return MakeTargetDir(sRel); },
//       [&](const std::string& sRel, const std::string& sFull) { CopyOne(sRel, sFull); },
//       [](const std::string&, bool) { return true; });
//   copier.Copy("/data/source");
//
// Paths: the root is taken with a trailing "/"; a directory's full path ends
// in "/", a file's does not.  A relative path is the full path without the
// root, so the root itself is "" and a sub-directory "a/b/".  Entries are
// examined with platformfs::FileStat, which follows symbolic links: a link
// to a directory is walked as a directory unless the filter rejects it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "activity/util/itemqueue.h"

class CApiError;
class CApiErrorHolder;

class CMTFileCopier {
public:
    // True when the work is to stop.  Asked by every worker before each item.
    using StopTest = std::function<bool()>;
    // Called with a directory's relative path before its entries are listed;
    // false skips its entries (the directory is then done).
    using DirectoryCallback = std::function<bool(const std::string& sRelative)>;
    // Does the work for one file; reports its own errors.
    using FileCallback = std::function<void(const std::string& sRelative, const std::string& sFull)>;
    // Whether an entry is queued (a directory for listing, anything else for
    // the file callback); the full path of a directory is without its "/".
    using EntryFilter = std::function<bool(const std::string& sFull, bool bDirectory)>;

    // The callbacks are copied.  They run on the worker threads without any
    // lock of the copier, on as many threads at once as there are workers of
    // their kind (the stop test on all of them): each must be safe for that.
    // pErrors (not owned, may be null) receives every directory that cannot
    // be opened and every entry whose status cannot be taken, from the scan
    // threads concurrently: it must be safe for that too.  A thread count
    // below 1 is taken as 1.
    CMTFileCopier(int nScanThreads, int nCopyThreads, CApiErrorHolder* pErrors, StopTest stop,
                  DirectoryCallback onDirectory, FileCallback onFile, EntryFilter filter);
    CMTFileCopier(const CMTFileCopier&) = delete;
    CMTFileCopier& operator=(const CMTFileCopier&) = delete;
    // Items left after a stop are dropped.
    ~CMTFileCopier() = default;

    // Walks the tree under sRoot and returns when every worker has ended:
    // when the tree is exhausted, or each worker has seen the stop test turn
    // true at its next item (the items left over are not processed).  A
    // callback that throws ends its worker (the thread start logs the
    // exception); the others go on and Copy still returns.  A root
    // that cannot be opened, or an empty one, is one error for the holder.  Calls are
    // serialised; each starts with empty queues.  When a worker thread cannot
    // be started, the workers already running are stopped and joined and the
    // std::system_error of the thread start is thrown.  With one thread of
    // each kind the files reach the file callback in the order the scanner
    // listed them.  The copier's mutex is held by the caller for the whole
    // walk, across the thread starts and joins.
    void Copy(const std::string& sRoot);

private:
    void DirectoryScanThread();
    void FileCopyThread();
    void ScanDirectory(const std::string& sDirectory);
    bool StopRequested() const;
    void ReportError(const CApiError& err) const;

    const int m_nScanThreads;
    const int m_nCopyThreads;
    CApiErrorHolder* const m_pErrors;
    const StopTest m_Stop;
    const DirectoryCallback m_OnDirectory;
    const FileCallback m_OnFile;
    const EntryFilter m_Filter;

    // The run lock of a Copy: held for the whole walk, across the workers'
    // starts and joins; the callbacks run on the workers, not under it.
    std::mutex m_Mutex;
    // Set when a worker could not be started: every worker ends at its next item.
    std::atomic<bool> m_bAbort{false};
    // Length of the root including its trailing "/".
    size_t m_nPrefixLength = 0;
    CMTItemQueue m_Directories;
    CMTItemQueue m_Files;
};
