// Test support for the scheduled reports: a report file read as its user's
// tools read it.  The reading is tests/common/reportcheck/reportcheck.py,
// run with the system's Python: the csv module over the UTF-16 CSV file,
// html5lib over the HTML file, headless Chromium's screenshot of it judged
// with PIL.  The system database of such a test is seeded by psql with
// reportcheck/clients.sql (SeedReportClients).
//
//   std::vector<ReportRecord> records;
//   ASSERT_TRUE(ReadCsvReport(sPath, records)) << ...;
//   std::vector<ReportTable> tables;
//   ASSERT_TRUE(ReadHtmlReport(sPath, tables));
//   ReportShot shot;
//   ASSERT_TRUE(ShootHtmlReport(sPath, sPng, 4000, shot));
//   EXPECT_GE(shot.nRules, nRows);
#pragma once

#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"

// One CSV record or table row: its values.
using ReportRecord = std::vector<std::string>;

// One HTML table: its rows of header cells and of data cells, in order.
struct ReportTable {
    std::vector<ReportRecord> header;  // rows of <th> cells only
    std::vector<ReportRecord> rows;    // the other rows
};

// What the screenshot shows: pixels that are not white, and bands of
// pixel rows that are not white across nine tenths of the width (a
// bordered table draws one per row boundary; a gray header row and its
// borders make one band).
struct ReportShot {
    long nInk = 0;
    int nRules = 0;
};

namespace reportcheck {

inline std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline std::string Script()
{
    return std::string(buildpaths::SourceDir()) + "/tests/common/reportcheck/reportcheck.py";
}

// The printed rows: lines of values joined by 0x1F, "\n" in a value
// printed as backslash and n.
inline std::vector<ReportRecord> Lines(const std::string& sOutput)
{
    std::vector<ReportRecord> lines;
    size_t nStart = 0;
    while (nStart < sOutput.size()) {
        size_t nEnd = sOutput.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = sOutput.size();
        const std::string sLine = sOutput.substr(nStart, nEnd - nStart);
        ReportRecord record;
        size_t nField = 0;
        for (;;) {
            const size_t nSep = sLine.find('\x1f', nField);
            std::string sValue = sLine.substr(nField, nSep == std::string::npos ? std::string::npos : nSep - nField);
            for (size_t n = sValue.find("\\n"); n != std::string::npos; n = sValue.find("\\n", n + 1))
                sValue.replace(n, 2, "\n");
            record.push_back(sValue);
            if (nSep == std::string::npos)
                break;
            nField = nSep + 1;
        }
        lines.push_back(record);
        nStart = nEnd + 1;
    }
    return lines;
}

} // namespace reportcheck

// Null when the system's Python has csv, html5lib and PIL and Chromium is
// installed, else why not (scripts/deps.sh installs them).
inline const char* ReportCheckSkipReason()
{
    static const bool s_bReady = [] {
        std::string sOut;
        return RunProgram({reportcheck::Python(), "-c", "import csv, html5lib, PIL"}, "", sOut) &&
               RunProgram({"chromium", "--version"}, "", sOut);
    }();
    return s_bReady ? nullptr : "no Python with html5lib and PIL, or no chromium (scripts/deps.sh)";
}

// The CSV file's records as the csv module reads them (UTF-16, tab, no
// quoting), each value stripped of one blank on each side.
inline bool ReadCsvReport(const std::string& sPath, std::vector<ReportRecord>& records)
{
    std::string sOut;
    if (!RunProgram({reportcheck::Python(), reportcheck::Script(), "csv", sPath}, "", sOut))
        return false;
    records = reportcheck::Lines(sOut);
    return true;
}

// The HTML file's tables as html5lib parses them; a cell's text is the text
// of everything inside it.
inline bool ReadHtmlReport(const std::string& sPath, std::vector<ReportTable>& tables)
{
    std::string sOut;
    if (!RunProgram({reportcheck::Python(), reportcheck::Script(), "html", sPath}, "", sOut))
        return false;
    tables.clear();
    for (ReportRecord& line : reportcheck::Lines(sOut)) {
        if (line.empty())
            continue;
        const std::string sKind = line.front();
        line.erase(line.begin());
        if (sKind == "T")
            tables.emplace_back();
        else if (!tables.empty())
            (sKind == "H" ? tables.back().header : tables.back().rows).push_back(line);
    }
    return true;
}

// Headless Chromium's screenshot of the HTML file, 1280 pixels wide and
// nHeight high, into sPng, and what it shows.
inline bool ShootHtmlReport(const std::string& sPath, const std::string& sPng, int nHeight, ReportShot& shot)
{
    std::string sOut;
    if (!RunProgram({reportcheck::Python(), reportcheck::Script(), "shot", sPath, sPng, std::to_string(nHeight)}, "",
                    sOut))
        return false;
    for (const ReportRecord& line : reportcheck::Lines(sOut)) {
        if (line.size() == 2 && line[0] == "ink")
            shot.nInk = std::atol(line[1].c_str());
        else if (line.size() == 2 && line[0] == "rules")
            shot.nRules = std::atoi(line[1].c_str());
    }
    return true;
}

// Loads reportcheck/clients.sql with psql into the database: nClients
// clients, four to a customer (see the file).  sOutput gets psql's output
// on failure.
inline bool SeedReportClients(const CServerDatabase& db, int nClients, std::string& sOutput)
{
    const std::string sFile = std::string(buildpaths::SourceDir()) + "/tests/common/reportcheck/clients.sql";
    return RunProgram({PsqlProgram(), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "clients=" + std::to_string(nClients),
                       "-h", CServerDatabase::Host(), "-p", CServerDatabase::Port(), "-U", CServerDatabase::User(),
                       "-d", db.Name(), "-f", sFile},
                      "", sOutput);
}

// Loads reportcheck/connections.sql with psql after the clients: nSessions
// sessions of connection_log within the two days from tStart (see the
// file).  sOutput gets psql's output on failure.
inline bool SeedReportConnections(const CServerDatabase& db, int nSessions, int64_t tStart, std::string& sOutput)
{
    const std::string sFile = std::string(buildpaths::SourceDir()) + "/tests/common/reportcheck/connections.sql";
    return RunProgram({PsqlProgram(), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "sessions=" + std::to_string(nSessions),
                       "-v", "start=" + std::to_string(tStart), "-h", CServerDatabase::Host(), "-p",
                       CServerDatabase::Port(), "-U", CServerDatabase::User(), "-d", db.Name(), "-f", sFile},
                      "", sOutput);
}
