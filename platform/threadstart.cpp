// Protected thread start, exception wrapper and fault-signal handler.
#include "platform/threadstart.h"

#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/logger.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "ombrixapi/keytext.h"

namespace {

// Source-file name written in the wrapper's trace lines.
constexpr const char* kThreadStartFile = "threadstart.cpp";

// Start handshake shared by every start in the process.  Allocated once and
// never destroyed: a started thread signals it after its starter may have
// gone on to end the process, whose exit must not destroy it under the
// signal.  Its mutex guards only the started flags and is a leaf; it comes
// after every lock a starter holds across a start, and the new thread has
// registered in g_Debug before it takes it.
struct StartHandshake {
    std::mutex mutex;
    std::condition_variable cond;
};

StartHandshake& Handshake()
{
    static StartHandshake* s_pHandshake = new StartHandshake;
    return *s_pHandshake;
}

// Starter's file and line of the calling protected thread, read by the fault
// handler.  Plain values without constructors, safe to read in a handler.
thread_local const char* t_pszStartFile = nullptr;
thread_local int t_nStartLine = 0;

// The five fault keys; the first four belong to the signals the handler
// writes, the last to any other signal.
constexpr int kKeyCount = 5;
constexpr int kFaultCount = 4;
const char* const s_apszKeys[kKeyCount] = {
    "QVERR_EXCEPTION_INSTRUCTION", "QVERR_EXCEPTION_ARITHMETIC", "QVERR_EXCEPTION_BUS",
    "QVERR_EXCEPTION_SEGMENTATION", "QVERR_EXCEPTION_UNKNOWN"};
const int s_anFaultSignals[kFaultCount] = {SIGILL, SIGFPE, SIGBUS, SIGSEGV};

// The handler's texts: each fault key's text formatted once, before the
// first handler is installed, with its signal number and with these marks in
// place of the two context values, which the handler fills in.  So the
// handler itself neither allocates nor takes locks.
constexpr char kLinkMark = '\x01';
constexpr char kStackMark = '\x02';
constexpr size_t kPreparedSize = 1024;
char s_aszPrepared[kFaultCount][kPreparedSize];
std::atomic<bool> s_bPreparedReady{false};
std::once_flag s_PreparedOnce;

int KeyIndex(int nSignal)
{
    switch (nSignal) {
    case SIGILL:
        return 0;
    case SIGFPE:
        return 1;
    case SIGBUS:
        return 2;
    case SIGSEGV:
        return 3;
    default:
        return 4;
    }
}

// ---- async-signal-safe text building --------------------------------------

struct SafeText {
    char* p;
    size_t nCap; // including the terminator
    size_t nLen = 0;

    SafeText(char* pBuffer, size_t nCapacity) : p(pBuffer), nCap(nCapacity) { p[0] = '\0'; }
    void Add(char c)
    {
        if (nLen + 1 < nCap) {
            p[nLen++] = c;
            p[nLen] = '\0';
        }
    }
    void Add(const char* psz)
    {
        while (psz && *psz)
            Add(*psz++);
    }
    void AddDecimal(long nValue)
    {
        char sz[24];
        int n = 0;
        unsigned long u = nValue < 0 ? 0UL - static_cast<unsigned long>(nValue)
                                     : static_cast<unsigned long>(nValue);
        do {
            sz[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (nValue < 0)
            Add('-');
        while (n > 0)
            Add(sz[--n]);
    }
    // "0x%08lX"
    void AddHex(unsigned long u)
    {
        char sz[20];
        int n = 0;
        do {
            sz[n++] = "0123456789ABCDEF"[u & 0xF];
            u >>= 4;
        } while (u != 0);
        while (n < 8)
            sz[n++] = '0';
        Add("0x");
        while (n > 0)
            Add(sz[--n]);
    }
};

// "0x%08lX" of a context value.
struct ContextText {
    char sz[20];
    explicit ContextText(unsigned long nValue)
    {
        SafeText text(sz, sizeof(sz));
        text.AddHex(nValue);
    }
};

// The text of a fault without a translation: "<key> (signal <n>, <link>,
// <stack>)".  Async-signal-safe.
void AddUntranslatedFault(SafeText& out, int nIndex, int nSignal, const char* pszLink,
                          const char* pszStack)
{
    out.Add(s_apszKeys[nIndex]);
    out.Add(" (signal ");
    out.AddDecimal(nSignal);
    out.Add(", ");
    out.Add(pszLink);
    out.Add(", ");
    out.Add(pszStack);
    out.Add(')');
}

// The fault key's text formatted by the catalogue's message formatter with
// the signal number as {0} and the two context texts as {1} and {2}; the
// untranslated form when the key has no text.
void FormatFault(SafeText& out, int nIndex, int nSignal, const char* pszLink, const char* pszStack)
{
    const CKeyText text = TranslateKey(s_apszKeys[nIndex], {nSignal, pszLink, pszStack});
    if (text.m_nNumber > 0)
        out.Add(text.m_sText.c_str());
    else
        AddUntranslatedFault(out, nIndex, nSignal, pszLink, pszStack);
}

void PrepareFaultTexts()
{
    std::call_once(s_PreparedOnce, [] {
        const char szLink[2] = {kLinkMark, '\0'};
        const char szStack[2] = {kStackMark, '\0'};
        for (int i = 0; i < kFaultCount; ++i) {
            SafeText text(s_aszPrepared[i], kPreparedSize);
            FormatFault(text, i, s_anFaultSignals[i], szLink, szStack);
        }
        s_bPreparedReady.store(true);
    });
}

// The handler's text of one of the four fault signals.  Async-signal-safe.
void AddPreparedFault(SafeText& out, int nSignal, unsigned long nLink, unsigned long nStack)
{
    const int i = KeyIndex(nSignal);
    if (i >= kFaultCount || !s_bPreparedReady.load()) {
        AddUntranslatedFault(out, i, nSignal, ContextText(nLink).sz, ContextText(nStack).sz);
        return;
    }
    for (const char* p = s_aszPrepared[i]; *p; ++p) {
        if (*p == kLinkMark)
            out.AddHex(nLink);
        else if (*p == kStackMark)
            out.AddHex(nStack);
        else
            out.Add(*p);
    }
}

// One error-priority line to the system log's socket, built as syslog()
// would ("<priority>identity[pid]: text"), without syslog's locks.
void SendToSystemLog(int nFd, const char* pszText)
{
    char szLine[4400];
    SafeText line(szLine, sizeof(szLine));
    line.Add('<');
    line.AddDecimal(LOG_DAEMON | LOG_ERR);
    line.Add('>');
    line.Add(CPlatformLogger::CurrentIdentity());
    line.Add('[');
    line.AddDecimal(static_cast<long>(getpid()));
    line.Add("]: ");
    line.Add(pszText);
    send(nFd, szLine, line.nLen, MSG_NOSIGNAL);
}

// Link pointer and signal-stack pointer of the handler's own context; both
// stay 0 when the context cannot be read.
__attribute__((noinline)) void ReadOwnContext(unsigned long* pnOut)
{
    ucontext_t context;
    if (getcontext(&context) == 0) {
        pnOut[0] = reinterpret_cast<unsigned long>(context.uc_link);
        pnOut[1] = reinterpret_cast<unsigned long>(context.uc_stack.ss_sp);
    }
}

void InstallHandler(int nSignal)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = exception_signal_handler;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
}

void StartThread(CThreadGroup* pGroup, std::function<void()>&& function, const char* pszFile,
                 int nLine)
{
    bool bStarted = false;
    // Throws std::system_error when the thread cannot be created.
    std::thread thread(ExceptionHandlerWrapper, std::move(function), &bStarted, pszFile, nLine);
    {
        std::unique_lock<std::mutex> lock(Handshake().mutex);
        Handshake().cond.wait(lock, [&bStarted] { return bStarted; });
    }
    if (!pGroup) {
        thread.detach();
        return;
    }
    try {
        pGroup->AddThread(std::move(thread));
    } catch (...) {
        if (thread.joinable())
            thread.detach();
        throw;
    }
}

} // namespace

// ---- CThreadGroup -----------------------------------------------------------

CThreadGroup::~CThreadGroup()
{
    for (std::thread& thread : m_Threads) {
        if (thread.joinable())
            thread.detach();
    }
}

void CThreadGroup::AddThread(std::thread&& thread)
{
    std::unique_lock<std::shared_mutex> lock(m_Lock);
    m_Threads.push_back(std::move(thread));
}

void CThreadGroup::JoinAll()
{
    // Joined outside the lock, so that a thread of the group can still add
    // threads while the owner waits.
    for (;;) {
        std::list<std::thread> threads;
        {
            std::unique_lock<std::shared_mutex> lock(m_Lock);
            threads.swap(m_Threads);
        }
        if (threads.empty())
            return;
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }
}

size_t CThreadGroup::Size() const
{
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_Threads.size();
}

// ---- ExecutionException -------------------------------------------------------

ExecutionException::ExecutionException(int nSignal, unsigned long nLink, unsigned long nStack)
{
    // Translated now, in the current language (the fault handler uses the
    // texts prepared before it was installed).
    SafeText text(m_szText, sizeof(m_szText));
    FormatFault(text, KeyIndex(nSignal), nSignal, ContextText(nLink).sz, ContextText(nStack).sz);
}

ExecutionException::ExecutionException(const ExecutionException& other) noexcept
    : std::exception(other)
{
    memcpy(m_szText, other.m_szText, sizeof(m_szText));
}

ExecutionException& ExecutionException::operator=(const ExecutionException& other) noexcept
{
    if (this != &other)
        memcpy(m_szText, other.m_szText, sizeof(m_szText));
    return *this;
}

ExecutionException::~ExecutionException() = default;

const char* ExecutionException::KeyOfSignal(int nSignal)
{
    return s_apszKeys[KeyIndex(nSignal)];
}

// ---- thread start -----------------------------------------------------------

void StartDetachedThread(std::function<void()> function, const char* pszFile, int nLine)
{
    StartThread(nullptr, std::move(function), pszFile, nLine);
}

void StartGroupThread(CThreadGroup& group, std::function<void()> function, const char* pszFile,
                      int nLine)
{
    StartThread(&group, std::move(function), pszFile, nLine);
}

void ExceptionHandlerWrapper(std::function<void()> function, bool* pbStarted, const char* pszFile,
                             int nLine)
{
    g_Debug.RegisterThread(pszFile, nLine);

    PrepareFaultTexts();
    t_pszStartFile = pszFile;
    t_nStartLine = nLine;
    InstallHandler(SIGSEGV);
    InstallHandler(SIGFPE);
    InstallHandler(SIGBUS);
    InstallHandler(SIGILL);

    if (g_Debug.IsEnabled()) {
        g_Debug << kThreadStartFile << 169 << "Starting" << pszFile << nLine;
        g_Debug.EndLine(0);
    }

    {
        std::lock_guard<std::mutex> guard(Handshake().mutex);
        *pbStarted = true;
    }
    Handshake().cond.notify_all();

    try {
        // An empty function throws std::bad_function_call, handled below.
        function();
        if (g_Debug.IsEnabled()) {
            g_Debug << kThreadStartFile << 176 << "Stopping" << pszFile << nLine;
            g_Debug.EndLine(0);
        }
    } catch (const std::exception& e) {
        LogException(e, pszFile, nLine);
        if (g_Debug.IsEnabled()) {
            g_Debug << kThreadStartFile << 179 << "Exception" << pszFile << nLine;
            g_Debug.EndLine(0);
        }
    }

    // The function's captured objects go while the thread is still
    // registered, so that process exit waits for their destruction too.
    function = nullptr;
    t_pszStartFile = nullptr;
    t_nStartLine = 0;
    g_Debug.UnregisterThread();
}

void exception_signal_handler(int nSignal)
{
    const int nSavedErrno = errno;
    unsigned long anContext[2] = {0, 0};
    ReadOwnContext(anContext);
    const unsigned long nLink = anContext[0];
    const unsigned long nStack = anContext[1];
    InstallHandler(nSignal);

    if (nSignal != SIGILL && nSignal != SIGFPE && nSignal != SIGBUS && nSignal != SIGSEGV) {
        errno = nSavedErrno;
        return;
    }

    // Unwinding out of a signal handler is not possible here: the fault is
    // logged with the starter's file and line, and the process ends.
    char szText[4096];
    SafeText text(szText, sizeof(szText));
    AddPreparedFault(text, nSignal, nLink, nStack);

    char szWhere[1200];
    SafeText where(szWhere, sizeof(szWhere));
    if (t_pszStartFile) {
        where.Add("(file: ");
        where.Add(t_pszStartFile);
        where.Add(", line: ");
        where.AddDecimal(t_nStartLine);
        where.Add(')');
    }

    PlatformWriteAll(2, szText, text.nLen);
    PlatformWriteAll(2, "\n", 1);
    if (where.nLen > 0) {
        PlatformWriteAll(2, szWhere, where.nLen);
        PlatformWriteAll(2, "\n", 1);
    }

    const int nSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nSocket >= 0) {
        struct sockaddr_un address;
        memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, "/dev/log", sizeof("/dev/log"));
        if (connect(nSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0) {
            SendToSystemLog(nSocket, szText);
            if (where.nLen > 0)
                SendToSystemLog(nSocket, szWhere);
        }
        close(nSocket);
    }
    abort();
}

void LogException(const std::exception& e, const char* pszFile, int nLine)
{
    const char* pszText = e.what() != nullptr ? e.what() : "";
    const size_t nLength = strlen(pszText);
    if (nLength <= kLogExceptionTextMax) {
        g_PlatformLogger.LogMessage(pszText, -1, 2);
    } else {
        // Back off over UTF-8 continuation bytes to the start of the
        // character that the bound would split.
        size_t nCut = kLogExceptionTextMax;
        while (nCut > 0 && (static_cast<unsigned char>(pszText[nCut]) & 0xC0) == 0x80)
            --nCut;
        g_PlatformLogger.LogMessage((std::string(pszText, nCut) + "...").c_str(), -1, 2);
    }
    if (pszFile) {
        const std::string sWhere =
            std::string("(file: ") + pszFile + ", line: " + std::to_string(nLine) + ")";
        g_PlatformLogger.LogMessage(sWhere.c_str(), -1, 2);
    }
}
