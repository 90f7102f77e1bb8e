#include "roundtripcommon.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "api/compression.h"
#include "benchpaths.h"
#include "common/runprogram.h"

namespace roundtrip {

namespace fs = std::filesystem;

namespace {
// The restore column's name of PrintHeader, for the summary lines of PrintRow.
std::string g_sRestoreColumn = "restore";
}  // namespace

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {
std::function<void()> g_DieCleanup;
}  // namespace

void SetDieCleanup(std::function<void()> cleanup)
{
    g_DieCleanup = std::move(cleanup);
}

void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, sWhat.c_str());
    // Taken out first: a Die within the clean-up ends the program at once.
    const std::function<void()> cleanup = std::move(g_DieCleanup);
    g_DieCleanup = nullptr;
    if (cleanup)
        cleanup();
    std::exit(1);
}

bool Shell(const std::string& sCommand)
{
    std::string sOut;
    return RunProgram({"/bin/sh", "-c", sCommand}, "", sOut);
}

std::string MakeTempDir(const std::string& sPrefix)
{
    const char* pszTmp = std::getenv("TMPDIR");
    std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/" + sPrefix + "XXXXXX";
    if (!mkdtemp(sTemplate.data()))
        Die("cannot make a temporary directory");
    // Run as root, the server's script hands its cluster to the account
    // postgres, which must reach the run directory below this one.
    chmod(sTemplate.c_str(), 0755);
    return sTemplate;
}

bool TakeRoundTripOption(int argc, char** argv, int& i, SRoundTripOptions& options)
{
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
        options.sDir = argv[++i];
        return true;
    }
    if (arg == "--files" && i + 1 < argc) {
        options.files.clear();
        const std::string sList = argv[++i];
        for (size_t nAt = 0; nAt <= sList.size();) {
            const size_t nEnd = std::min(sList.find(',', nAt), sList.size());
            const std::string sItem = sList.substr(nAt, nEnd - nAt);
            char* pEnd = nullptr;
            const unsigned long long nCount = std::strtoull(sItem.c_str(), &pEnd, 10);
            if (sItem.empty() || *pEnd != '\0' || nCount == 0)
                return false;
            options.files.push_back(static_cast<size_t>(nCount));
            nAt = nEnd + 1;
        }
        return true;
    }
    if (arg == "--quick") {
        TakeCommonOption(argc, argv, i, options.common);
        options.files = {1000};
        return true;
    }
    return TakeCommonOption(argc, argv, i, options.common);
}

void PrepareRun(SRoundTripOptions& options, const std::string& sScript, const std::string& sPrefix)
{
    if (!InstallBenchResources())
        std::exit(1);
    RequireZstd(sScript);
    options.bOwnDir = options.sDir.empty();
    if (options.bOwnDir)
        options.sDir = MakeTempDir(sPrefix);
    comp::SetPluginDirectory(benchpaths::LzoPluginDir());
}

std::array<unsigned char, 32> PatternKey(unsigned nFactor, unsigned nOffset)
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i * nFactor + nOffset);
    return key;
}

std::vector<STreeCase> TreeCases(uint64_t nMiB, const std::vector<size_t>& files)
{
    std::vector<STreeCase> cases(1);
    cases[0].pszName = "large files";
    cases[0].shape.nSmallFiles = 0;
    cases[0].shape.nEmptyFiles = 0;
    cases[0].shape.nDepth = 1;
    cases[0].shape.nLargeFiles = 2;
    cases[0].shape.nLargeBytes = (nMiB << 20) / 2;
    for (const size_t nFiles : files) {
        STreeCase& c = cases.emplace_back();
        c.pszName = "small files";
        c.shape.nSmallFiles = nFiles;
        c.shape.nLargeFiles = 0;
    }
    return cases;
}

STreeTotals CountTree(const std::string& sTree)
{
    STreeTotals totals;
    for (const backupclient::STreeEntry& entry : backupclient::ScanTree(sTree))
        if (!entry.bDirectory) {
            totals.nBytes += entry.nSize;
            ++totals.nFiles;
        }
    return totals;
}

void WarmTree(const std::string& sTree)
{
    std::vector<char> buffer(1 << 20);
    for (const backupclient::STreeEntry& entry : backupclient::ScanTree(sTree)) {
        if (entry.bDirectory)
            continue;
        std::ifstream in(fs::u8path(sTree + "/" + entry.sPath), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
}

SReferenceTimes RunReference(const std::string& sTree, const std::string& sWork, const std::string& sZstdLevel,
                             bool bCheck)
{
    SReferenceTimes times;
    const std::string sArchive = sWork + "/tree.tar.zst";
    const std::string sOut = sWork + "/extracted";
    fs::remove_all(sOut);
    fs::create_directories(sOut);
    WarmTree(sTree);
    double t0 = Now();
    if (!Shell("tar -cf - -C '" + sTree + "' . | zstd -q " + sZstdLevel + " -f -o '" + sArchive + "'"))
        Die("tar | zstd failed");
    times.dCreate = Now() - t0;
    t0 = Now();
    if (!Shell("zstd -q -dc '" + sArchive + "' | tar -xf - -C '" + sOut + "'"))
        Die("zstd | tar failed");
    times.dExtract = Now() - t0;
    if (bCheck)
        RequireSameTree(sTree, sOut);
    fs::remove_all(sOut);
    fs::remove(sArchive);
    return times;
}

void RequireZstd(const std::string& sScript)
{
    if (!Shell("command -v zstd >/dev/null"))
        Die("zstd is not installed (" + sScript + " installs it)");
}

void RequireSameTree(const std::string& sSource, const std::string& sRestored)
{
    std::string sDiff;
    if (!RunProgram({"diff", "-r", sSource, sRestored}, "", sDiff))
        Die("the restored tree differs from the source:\n" + sDiff.substr(0, 2000));
}

void SRoundTripSamples::Add(double dBackup, double dBackupCoding, double dRestore, double dRestoreCoding,
                            const SReferenceTimes& reference)
{
    backup.push_back(dBackup);
    coding.push_back(dBackupCoding);
    restore.push_back(dRestore);
    decode.push_back(dRestoreCoding);
    create.push_back(reference.dCreate);
    extract.push_back(reference.dExtract);
}

SRoundTripRow MedianRow(const char* pszName, const STreeTotals& totals, const SRoundTripSamples& samples)
{
    SRoundTripRow row;
    row.pszName = pszName;
    row.totals = totals;
    row.dBackup = Median(samples.backup);
    row.dRestore = Median(samples.restore);
    row.dBackupCoding = Median(samples.coding);
    row.dRestoreCoding = Median(samples.decode);
    row.reference.dCreate = Median(samples.create);
    row.reference.dExtract = Median(samples.extract);
    return row;
}

void PrintHeader(const std::string& sRestore)
{
    g_sRestoreColumn = sRestore;
    std::printf("%-12s %6s %8s | %8s %8s %8s %6s %6s | %8s %8s %8s %6s %6s | %8s %8s\n", "tree", "files", "MiB",
                "backup", "MiB/s", "files/s", "ratio", "-code", sRestore.c_str(), "MiB/s", "files/s", "ratio",
                "-code", "code bk", "code rs");
}

void PrintRow(const SRoundTripRow& row)
{
    const double dMiB = static_cast<double>(row.totals.nBytes) / (1 << 20);
    const double dFiles = static_cast<double>(row.totals.nFiles);
    std::printf("%-12s %6zu %8.1f | %8.3f %8.1f %8.1f %6.2f %6.2f | %8.3f %8.1f %8.1f %6.2f %6.2f | %8.3f %8.3f\n",
                row.pszName, row.totals.nFiles, dMiB, row.dBackup, dMiB / row.dBackup, dFiles / row.dBackup,
                row.dBackup / row.reference.dCreate, (row.dBackup - row.dBackupCoding) / row.reference.dCreate,
                row.dRestore, dMiB / row.dRestore, dFiles / row.dRestore, row.dRestore / row.reference.dExtract,
                (row.dRestore - row.dRestoreCoding) / row.reference.dExtract, row.dBackupCoding,
                row.dRestoreCoding);
    std::printf("%-12s tar|zstd create %.3f s (%.1f MiB/s, %.0f files/s), extract %.3f s (%.1f MiB/s, %.0f files/s)\n",
                "", row.reference.dCreate, dMiB / row.reference.dCreate, dFiles / row.reference.dCreate,
                row.reference.dExtract, dMiB / row.reference.dExtract, dFiles / row.reference.dExtract);
    const std::string sTree = std::string(row.pszName) + " (" + std::to_string(row.totals.nFiles) + ")";
    NoteRatio("backup, " + sTree, "tar | zstd create", row.dBackup / row.reference.dCreate);
    NoteRatio("backup less client coding, " + sTree, "tar | zstd create",
              (row.dBackup - row.dBackupCoding) / row.reference.dCreate);
    NoteRatio(g_sRestoreColumn + ", " + sTree, "zstd -dc | tar extract", row.dRestore / row.reference.dExtract);
    NoteRatio(g_sRestoreColumn + " less client coding, " + sTree, "zstd -dc | tar extract",
              (row.dRestore - row.dRestoreCoding) / row.reference.dExtract);
}

}  // namespace roundtrip
