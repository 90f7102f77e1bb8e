// What the throughput programs share: the options every one of them takes,
// the server's resource package, blocking socket transfers and the median
// of repeated measurements.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unicode/locid.h>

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

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
