// The machine-readable summary line every benchmark prints for each figure
// it reports (scripts/bench.sh gathers them into one table).  Included by
// benchcommon.h; free of the project's libraries, so any program can take it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// The machine-readable summary of a run: one line per figure the program
// reports, tab-separated after a fixed prefix,
//   "qvbench-ratio\t<what>\t<reference>\t<ratio>\t<growth>\n"
// ratio = our time / the reference's (larger is slower) unless what says
// otherwise; growth = time per item at the largest size / at the smallest,
// "-" where the program measures one size.  Tabs and line ends in the texts
// become spaces.  scripts/bench.sh gathers these lines into one table.
inline constexpr const char* kRatioLinePrefix = "qvbench-ratio";

inline void PrintRatioLine(const std::string& sWhat, const std::string& sReference, double dRatio,
                           double dGrowth = std::nan(""))
{
    auto clean = [](std::string s) {
        std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        return s;
    };
    char szGrowth[32] = "-";
    if (std::isfinite(dGrowth))
        std::snprintf(szGrowth, sizeof szGrowth, "%.2f", dGrowth);
    std::printf("%s\t%s\t%s\t%.3f\t%s\n", kRatioLinePrefix, clean(sWhat).c_str(), clean(sReference).c_str(), dRatio,
                szGrowth);
}

// Figures noted while the human tables print, for PrintRatioLines at the end
// of the run (so the summary does not break up the tables).  Main thread
// only.
struct SRatioLine {
    std::string sWhat;
    std::string sReference;
    double dRatio;
    double dGrowth;
};
inline std::vector<SRatioLine>& NotedRatios()
{
    static std::vector<SRatioLine> lines;
    return lines;
}
inline void NoteRatio(const std::string& sWhat, const std::string& sReference, double dRatio,
                      double dGrowth = std::nan(""))
{
    NotedRatios().push_back({sWhat, sReference, dRatio, dGrowth});
}
// Prints every noted figure as a summary line (PrintRatioLine) and forgets
// them; flushes standard output.
inline void PrintRatioLines()
{
    for (const SRatioLine& line : NotedRatios())
        PrintRatioLine(line.sWhat, line.sReference, line.dRatio, line.dGrowth);
    NotedRatios().clear();
    std::fflush(stdout);
}

// Growth of a series of (items, seconds) measured at rising sizes: seconds
// per item at this size / at the first (1.00 at the first itself); NaN when
// a figure is not positive.
inline double PerItemGrowth(double dFirstItems, double dFirstSeconds, double dLastItems, double dLastSeconds)
{
    if (dFirstItems <= 0 || dLastItems <= 0 || dFirstSeconds <= 0)
        return std::nan("");
    return (dLastSeconds / dLastItems) / (dFirstSeconds / dFirstItems);
}
