// The one way threads of the system are started.  The thread's function runs
// inside ExceptionHandlerWrapper, which registers the thread in g_Debug with
// the starter's source file and line, logs any standard exception that
// escapes the function together with that file and line, and turns a
// hardware fault inside the thread into a logged fault followed by abort()
// (a fault leaves the process in an unknown state; the supervisor restarts
// the worker).  The start functions return once the new thread runs.
//
//   StartDetachedThread([this] { Run(); }, __FILE__, __LINE__);
//   StartGroupThread(m_Threads, [this] { Poll(); }, __FILE__, __LINE__);
//   ...
//   m_Threads.JoinAll();
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>

// A set of threads that their owner joins together.
class CThreadGroup {
public:
    CThreadGroup() = default;
    CThreadGroup(const CThreadGroup&) = delete;
    CThreadGroup& operator=(const CThreadGroup&) = delete;
    // Threads still running are detached, not joined.
    ~CThreadGroup();

    // Takes the thread over (under the group's exclusive lock).
    void AddThread(std::thread&& thread);
    // Joins every thread of the group, including threads added while joining;
    // the group is empty afterwards.  Must not be called from a thread of the
    // group itself.
    void JoinAll();
    size_t Size() const;

private:
    // Guards m_Threads: exclusive to add or take threads, shared for Size.
    // JoinAll joins with it released, so a thread of the group may add
    // another while it is being joined.  Taken after the start handshake's
    // mutex; nothing else is taken under it.
    mutable std::shared_mutex m_Lock;
    std::list<std::thread> m_Threads;
};

// Text of a hardware fault: the signal's message key formatted by the
// catalogue's message formatter (ombrixapi/keytext.h) with {0} the signal
// number and {1} and {2} two values of the fault's context, each as the text
// "0x%08lX"; "<key> (signal {0}, {1}, {2})" when the key has no translation.
// At most 4,095 characters.
class ExecutionException : public std::exception {
public:
    ExecutionException(int nSignal, unsigned long nLink, unsigned long nStack);
    ExecutionException(const ExecutionException& other) noexcept;
    ExecutionException& operator=(const ExecutionException& other) noexcept;
    ~ExecutionException() override;

    const char* what() const noexcept override { return m_szText; }

    // Message key of a signal number: SIGILL "QVERR_EXCEPTION_INSTRUCTION",
    // SIGFPE "QVERR_EXCEPTION_ARITHMETIC", SIGBUS "QVERR_EXCEPTION_BUS",
    // SIGSEGV "QVERR_EXCEPTION_SEGMENTATION", any other "QVERR_EXCEPTION_UNKNOWN".
    static const char* KeyOfSignal(int nSignal);

private:
    char m_szText[4096];
};

// Starts a detached thread that runs the function; file and line are the
// caller's own (__FILE__, __LINE__).  A failure to create the thread throws
// std::system_error to the caller.
void StartDetachedThread(std::function<void()> function, const char* pszFile, int nLine);
// The same, but the thread is added to the group instead of being detached.
void StartGroupThread(CThreadGroup& group, std::function<void()> function, const char* pszFile,
                      int nLine);

// Entry of every protected thread: sets *pbStarted (under the start mutex)
// once the thread is registered, then runs the function.
void ExceptionHandlerWrapper(std::function<void()> function, bool* pbStarted, const char* pszFile,
                             int nLine);

// Handler of SIGSEGV, SIGFPE, SIGBUS and SIGILL: writes the fault text and,
// in a protected thread, "(file: %s, line: %d)" of its starter to standard
// error and the system log with async-signal-safe calls only, then aborts.
// Other signals return.
void exception_signal_handler(int nSignal);

// Longest exception text that LogException writes (bytes).  A fault's text
// (ExecutionException) fits.
constexpr size_t kLogExceptionTextMax = 4096;

// Logs the exception's text at error level and, when a file is given,
// "(file: %s, line: %d)" at error level.  The location line is written whole
// whatever its length; a text longer than kLogExceptionTextMax is cut there
// (at the start of the UTF-8 character that would be split) and ends in "...".
void LogException(const std::exception& e, const char* pszFile, int nLine);
