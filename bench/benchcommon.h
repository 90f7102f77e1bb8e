// What the throughput programs share: the options every one of them takes,
// the server's resource package, blocking socket transfers, clocks of
// elapsed and CPU time, the median of repeated measurements, a scratch
// directory of one run and the summary lines scripts/bench.sh collects.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "benchclock.h"
#include "benchratio.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/resourcereader.h"

extern "C" const char qvsystem_locale_dat[];

// --mib N: bytes moved per measurement, in MiB; --reps N: repetitions of
// every measurement (the median is reported); --quick: nQuickMiB MiB, one
// repetition.
struct CBenchOptions {
    uint64_t nMiB;
    unsigned nReps;
    uint64_t nQuickMiB;
};

// Takes argv[i] (and the value after it) when it is one of the options every
// program takes; false for any other argument.
inline bool TakeCommonOption(int argc, char** argv, int& i, CBenchOptions& opt)
{
    const std::string arg = argv[i];
    if (arg == "--mib" && i + 1 < argc) {
        opt.nMiB = std::max(1ull, std::strtoull(argv[++i], nullptr, 10));
        return true;
    }
    if (arg == "--reps" && i + 1 < argc) {
        opt.nReps = std::max(1u, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        return true;
    }
    if (arg == "--quick") {
        opt.nMiB = opt.nQuickMiB;
        opt.nReps = 1;
        return true;
    }
    return false;
}

// The common options, and --dir DIR into sDir; --quick also sets bQuick.
inline bool TakeRunOption(int argc, char** argv, int& i, CBenchOptions& opt, bool& bQuick, std::string& sDir)
{
    const std::string arg = argv[i];
    if (arg == "--quick")
        bQuick = true;
    if (TakeCommonOption(argc, argv, i, opt))
        return true;
    if (arg == "--dir" && i + 1 < argc) {
        sDir = argv[++i];
        return true;
    }
    return false;
}

// The sizes of a program that measures 1,000, 10,000 and 100,000 files or
// rows: takes argv[i] when it is --quick (1,000 and 10,000 only) or
// pszCount N (N alone, e.g. "--files 500"); false for any other argument.
inline bool TakeSizeOption(int argc, char** argv, int& i, const char* pszCount, std::vector<int64_t>& sizes)
{
    const std::string arg = argv[i];
    if (arg == "--quick") {
        sizes = {1000, 10000};
        return true;
    }
    if (arg == pszCount && i + 1 < argc) {
        sizes = {std::atoll(argv[++i])};
        return true;
    }
    return false;
}

// Installs the server's resource package with English texts (the stack's
// error texts come from it); false, with a message on stderr, when it cannot.
inline bool InstallBenchResources()
{
    CApiError err;
    if (!g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) {
        std::fprintf(stderr, "cannot install the resource package: %s\n", err.m_sText.c_str());
        return false;
    }
    g_ResourceReader.setLocale(icu::Locale::getEnglish());
    setCurrentLanguage("en");
    return true;
}

// A new directory for one run, under $TMPDIR or /tmp, named after the
// program ("<name>_XXXXXX"); empty (errno set) when it cannot be made.  The
// caller removes it.
inline std::string MakeScratchDir(const char* pszName)
{
    const char* pszTmp = std::getenv("TMPDIR");
    std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/" + pszName + "_XXXXXX";
    return mkdtemp(sTemplate.data()) != nullptr ? sTemplate : std::string();
}

// Moves all n bytes over a blocking socket; false when the connection fails.
inline bool SendAll(int nSocket, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = send(nSocket, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline bool RecvAll(int nSocket, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = recv(nSocket, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Elapsed and CPU seconds of one measurement (CPU: user and system of all
// threads of the process), and the voluntary thread switches of the process
// meanwhile.
struct Timing {
    double dWall = 0;
    double dCpu = 0;
    double dSwitches = 0;
    Timing& operator+=(const Timing& other)
    {
        dWall += other.dWall;
        dCpu += other.dCpu;
        dSwitches += other.dSwitches;
        return *this;
    }
};

// CPU seconds (user and system) and voluntary switches of the process so far.
struct ProcessUsage {
    double dCpu = 0;
    double dSwitches = 0;
};
inline ProcessUsage ProcessUsageNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nvcsw)};
}

// CPU seconds the calling thread has used.
inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds the calling thread has waited, ready to run, for a core (the
// scheduler's run-queue delay), or a negative value where the system does not
// tell.  On a loaded machine it is what an elapsed time holds beyond the
// thread's CPU time and its sleeps.
inline double ThreadRunQueueSeconds()
{
    FILE* pFile = std::fopen("/proc/thread-self/schedstat", "r");
    if (pFile == nullptr)
        return -1;
    unsigned long long nRunNs = 0, nWaitNs = 0;
    const int nFields = std::fscanf(pFile, "%llu %llu", &nRunNs, &nWaitNs);
    std::fclose(pFile);
    return nFields == 2 ? static_cast<double>(nWaitNs) * 1e-9 : -1;
}

// Starts the clocks; Stop answers what they measured since.
class CStopwatch {
public:
    CStopwatch() : m_t0(std::chrono::steady_clock::now()), m_Usage0(ProcessUsageNow()) {}
    Timing Stop() const
    {
        const ProcessUsage usage = ProcessUsageNow();
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - m_t0).count(),
                usage.dCpu - m_Usage0.dCpu, usage.dSwitches - m_Usage0.dSwitches};
    }

private:
    std::chrono::steady_clock::time_point m_t0;
    ProcessUsage m_Usage0;
};

