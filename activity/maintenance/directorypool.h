// The directory work pool of the tree walks (storage scan, trash emptying):
// a stack of full directory paths shared by the activity's own thread and
// its extra workers.  Directories are pushed on the front and taken from the
// front (depth first).  The walk ends when the stack is empty and every
// running worker waits for work; a stop of the owner ends it at once.
//
// Locks: the stack mutex, and inside it (in GetNextDirectory only) the
// worker-count mutex; the worker-count mutex is also taken alone.  Nothing
// else is taken under either.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>

#include <dirent.h>

class CApiError;
class IStoppableErrorHolder;

class CDirectoryWorkPool {
public:
    // The owner is asked for its stop flag and receives the errors of
    // escaping exceptions.  Idle workers test again at the latest after
    // wait.
    explicit CDirectoryWorkPool(IStoppableErrorHolder& owner,
                                std::chrono::milliseconds wait = std::chrono::seconds(120));
    CDirectoryWorkPool(const CDirectoryWorkPool&) = delete;
    CDirectoryWorkPool& operator=(const CDirectoryWorkPool&) = delete;

    // Pushes the path on the front, then wakes every waiting worker.
    void Queue(const std::string& sPath);
    // Pushes the paths from the greatest to the smallest (the smallest ends
    // on top) under one lock, then wakes every waiting worker (also when the
    // set is empty).
    void QueueSubdirectories(const std::set<std::string>& paths);
    // The idle protocol: the next directory (true), or false when the owner
    // is stopped or no directory can come any more.
    bool GetNextDirectory(std::string& sPath);
    size_t QueuedCount();
    void WakeAll();

    // The worker loop: GetNextDirectory and fnDirectory until it is false.
    // A standard exception that escapes is logged with pszFile, reported to
    // the owner (number -1, its text, type 0x305) and stops the owner with
    // reason 8.
    void Work(const std::function<void(const std::string&)>& fnDirectory, const char* pszFile, int nLine);
    // Runs Work on nExtra group threads (none when nExtra <= 0) and, after
    // fnOwnFirst when given, on the calling thread; then wakes all and joins
    // the group.
    void RunWorkers(int nExtra, const std::function<void(const std::string&)>& fnDirectory,
                    const std::function<void()>& fnOwnFirst, const char* pszFile, int nLine);

private:
    IStoppableErrorHolder& m_Owner;
    const std::chrono::milliseconds m_Wait;
    // The stack; the count mutex may be taken under it (GetNextDirectory).
    std::mutex m_StackMutex;
    std::condition_variable m_Wake;
    std::list<std::string> m_Stack;
    // The worker counts; a leaf.
    std::mutex m_CountMutex;
    int m_nRunning = 0;
    int m_nWaiting = 0;
};

// Paths are built in buffers of the platform's path size: a full path holds
// at most this many bytes.
constexpr size_t kWalkPathMax = 1023;

// Kinds of a walked entry, from lstat: links are never followed.
enum class WalkEntryKind { File, Directory, Link, Other, Gone };

// lstat of the path: its kind and, for a regular file, its size; false with
// the system error and the path in the error when it fails for any reason
// other than the entry being gone (then true with Gone).
bool WalkStat(const std::string& sPath, WalkEntryKind& eKind, int64_t& nSize, int64_t& nChangeTime,
              CApiError& error);

// The names of one directory ("." and ".." left out), opened without
// following a link at its own place.  Tells the end of the listing from a
// failure to read it.
class CWalkDirectory {
public:
    CWalkDirectory() = default;
    ~CWalkDirectory();
    CWalkDirectory(const CWalkDirectory&) = delete;
    CWalkDirectory& operator=(const CWalkDirectory&) = delete;

    // False with the system error and the path in the error.  A link as
    // the path's last component is followed only with bFollowLink (the
    // walk's own start, which the configuration names); otherwise opening
    // it fails, so that a directory swapped for a link since it was listed
    // is never entered.
    bool Open(const std::string& sPath, CApiError& error, bool bFollowLink = false);
    // The next name (true); false at the end (error left clear) or when
    // reading fails (the error set, with the path).
    bool Next(std::string& sName, CApiError& error);
    void Close();

private:
    DIR* m_pDir = nullptr;
    std::string m_sPath;
};

// The path of an entry: the directory, a separator unless it ends with one,
// the name.
std::string WalkEntryPath(const std::string& sDirectory, const std::string& sName);
