// Timing a reference command of the system's own tools: run through sh,
// the seconds it took, and quoting a path for its command line.
#pragma once

#include <cstdio>
#include <string>

#include "benchclock.h"
#include "common/runprogram.h"

// Runs sCommand with sh -c; the seconds it took, or -1 (with the command
// and its output on standard error) when it failed.  sOutput receives what
// it wrote.
inline double TimeShell(const std::string& sCommand, std::string& sOutput)
{
    const BenchClock::time_point t = BenchClock::now();
    if (!RunProgram({"sh", "-c", sCommand}, "", sOutput)) {
        std::fprintf(stderr, "%s failed: %s\n", sCommand.c_str(), sOutput.c_str());
        return -1;
    }
    return SecondsSince(t);
}

inline double TimeShell(const std::string& sCommand)
{
    std::string sOutput;
    return TimeShell(sCommand, sOutput);
}

// s in single quotes for sh, its own single quotes escaped.
inline std::string Quoted(const std::string& s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}
