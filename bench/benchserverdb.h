// The frame of a benchmark that measures one size after another against a
// server database: a work directory, the PostgreSQL server (the one the
// environment names, else a throw-away cluster), a database made from the
// project's sql/, and the clean-up of all three.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "benchratio.h"

class CServerDatabase;

namespace benchserverdb {

// Makes /tmp/<pszName>_XXXXXX as the work directory and, unless PGHOST is
// set, a cluster in /tmp/<pszName>_pg_XXXXXX; creates the server database
// and runs runSize(db, sDir, nSize) for each size in order, stopping at the
// first that answers false; then stops the cluster and removes the work
// directory.  0 when every size ran, else 1 (a failed set-up is on
// standard error).
int RunSizes(const char* pszName, const std::vector<int64_t>& sizes,
             const std::function<bool(CServerDatabase& db, const std::string& sDir, int64_t nSize)>& runSize);

// RunSizes with one figures record per size: runSize(db, sDir, nSize,
// figures) fills a fresh TFigures, kept in figures when it answers true.
template <class TFigures, class TRun>
int CollectSizes(const char* pszName, const std::vector<int64_t>& sizes, TRun runSize,
                 std::vector<TFigures>& figures)
{
    return RunSizes(pszName, sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nSize) {
        TFigures f;
        if (!runSize(db, sDir, nSize, f))
            return false;
        figures.push_back(f);
        return true;
    });
}

// psql's own time (\\timing) of one statement on the database, its rows
// to /dev/null, in seconds; the script is written into sDir under
// pszScript.  < 0 on failure (on standard error).
// extraArguments: more options of psql's (such as "--csv").
double PsqlSeconds(CServerDatabase& db, const std::string& sDir, const char* pszScript, const std::string& sSQL,
                   const std::vector<std::string>& extraArguments = {});

// One line of a table against psql: what is timed, the reference, and where
// a size's figures hold our seconds and psql's.
template <class TFigures>
struct SPsqlRow {
    const char* pszWhat;
    const char* pszReference;
    double TFigures::*pOurs;
    double TFigures::*pPsql;
};

// Prints the table of every row at every size (TFigures::nRows, the size;
// ratio = ours / psql's; growth = our time per item against that at the
// first size), under pszTitle, with the sizes counted in pszUnit; then each
// figure's summary line (PrintRatioLine).  Nothing without figures.
template <class TFigures>
void PrintAgainstPsql(const char* pszTitle, const char* pszUnit, const std::vector<TFigures>& figures,
                      const std::vector<SPsqlRow<TFigures>>& rows, int nRuns)
{
    if (figures.empty())
        return;
    const auto growth = [&](const TFigures& f, double TFigures::*pOurs) {
        return PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].*pOurs,
                             static_cast<double>(f.nRows), f.*pOurs);
    };
    std::printf("%s (ratio = ours / psql's time; growth = time per item / that at the first size; best of %d):\n",
                pszTitle, nRuns);
    std::printf("%9s %-28s %10s %10s %7s %7s\n", pszUnit, "what", "ours s", "psql s", "ratio", "growth");
    for (const SPsqlRow<TFigures>& row : rows)
        for (const TFigures& f : figures)
            std::printf("%9lld %-28s %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows), row.pszWhat,
                        f.*row.pOurs, f.*row.pPsql, f.*row.pOurs / f.*row.pPsql, growth(f, row.pOurs));
    for (const SPsqlRow<TFigures>& row : rows)
        for (const TFigures& f : figures)
            PrintRatioLine(std::string(row.pszWhat) + ", " + std::to_string(f.nRows) + " " + pszUnit,
                           row.pszReference, f.*row.pOurs / f.*row.pPsql, growth(f, row.pOurs));
}

}  // namespace benchserverdb
