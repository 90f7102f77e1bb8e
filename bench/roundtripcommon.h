// What the two round-trip benchmarks (bench_backuproundtrip,
// bench_restoreroundtrip) share: the two test trees, the reference (tar
// piped through zstd creating and extracting an archive of the same tree),
// the untimed pass that leaves a tree warm in the page cache, the command
// line and the run's setup, and the report rows with every figure as a
// ratio to the reference.
//
// Cache state: neither side can drop the page cache as an ordinary user, so
// both work warm.  Before a timed step reads the source tree, one untimed
// pass has read every file of it (WarmTree); what a step reads back was
// written just before by the same run (our stored files, the reference's
// archive), so it is warm too; nothing is flushed to the disk by either.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "common/backupclient/clienttree.h"

namespace roundtrip {

double Now();
// Prints "<program>: what" on stderr, runs the clean-up set last (once) and
// ends the program with 1.
[[noreturn]] void Die(const std::string& sWhat);
// What Die does before the end (e.g. stop the server the run started and
// remove the run's directory); the main thread's, replacing the one before.
void SetDieCleanup(std::function<void()> cleanup);
// Runs the command with /bin/sh -c; true when it exits with 0.
bool Shell(const std::string& sCommand);

// A fresh directory under $TMPDIR (or /tmp) named prefix + 6 characters,
// readable by all (the script of the server hands its cluster to another
// account when run as root); dies when it cannot make one.
std::string MakeTempDir(const std::string& sPrefix);

// The command line both take: --mib, --reps, --files N[,N...] (the sizes
// of the small-files tree, one tree each; 5000), --dir DIR (the working
// directory; default a fresh temporary one, removed at the end) and --quick
// (32 MiB, one repetition, 1000 small files).
struct SRoundTripOptions {
    CBenchOptions common{256, 3, 32};
    std::vector<size_t> files{5000};
    std::string sDir;
    bool bOwnDir = false;   // sDir made by PrepareRun, for the caller to remove
};
// Takes argv[i] (and the value after it) when it is one of those options;
// false for any other argument.
bool TakeRoundTripOption(int argc, char** argv, int& i, SRoundTripOptions& options);

// The run's setup: the resource package (ends the program with 1 when it
// cannot be installed), zstd (RequireZstd), the working directory (a fresh
// one named sPrefix + 6 characters when --dir was not given) and the LZO
// plug-in's directory of the build.
void PrepareRun(SRoundTripOptions& options, const std::string& sScript, const std::string& sPrefix);

// A client key of a fixed pattern: byte i is i * nFactor + nOffset.
std::array<unsigned char, 32> PatternKey(unsigned nFactor, unsigned nOffset);

struct STreeCase {
    const char* pszName;
    backupclient::STreeShape shape;
};
// "large files": two files of nMiB MiB in all (runs of text and of random
// bytes); then one "small files" tree for each count of files: that many
// small ones with empty files and a chain 40 levels deep.
std::vector<STreeCase> TreeCases(uint64_t nMiB, const std::vector<size_t>& files);

// The plain bytes and the files of a tree.
struct STreeTotals {
    uint64_t nBytes = 0;
    size_t nFiles = 0;
};
STreeTotals CountTree(const std::string& sTree);

// Reads every file of the tree once, untimed.
void WarmTree(const std::string& sTree);

// "tar -cf - . | zstd" (with sZstdLevel, e.g. "-1", when not empty) into
// sWork/tree.tar.zst and "zstd -dc | tar -xf -" into sWork/extracted (both
// removed again); the seconds of each.  With bCheck the extracted tree must
// equal the source (RequireSameTree, untimed).  Dies when either fails.
struct SReferenceTimes {
    double dCreate = 0;
    double dExtract = 0;
};
SReferenceTimes RunReference(const std::string& sTree, const std::string& sWork, const std::string& sZstdLevel = "",
                             bool bCheck = false);

// Dies unless zstd is installed (the benchmark's script installs it).
void RequireZstd(const std::string& sScript);

// Dies unless "diff -r" finds the two trees equal.
void RequireSameTree(const std::string& sSource, const std::string& sRestored);

// One report row: medians of the repetitions.
struct SRoundTripRow {
    const char* pszName = "";
    STreeTotals totals;
    double dBackup = 0;          // seconds, the client's coding included
    double dRestore = 0;
    double dBackupCoding = 0;    // the client's compressor and cipher while backing up
    double dRestoreCoding = 0;   // the client's decoder (decipher, decompress) while restoring
    SReferenceTimes reference;
};

// The timings of every repetition of one tree, in seconds.
struct SRoundTripSamples {
    std::vector<double> backup, restore, create, extract, coding, decode;
    // One repetition's: the backup and restore (or read-back) seconds, the
    // client's coding seconds of each and the reference's.
    void Add(double dBackup, double dBackupCoding, double dRestore, double dRestoreCoding,
             const SReferenceTimes& reference);
};
// The row of the medians of the samples.
SRoundTripRow MedianRow(const char* pszName, const STreeTotals& totals, const SRoundTripSamples& samples);

// The column heads; sRestore names the restore column ("restore", "read").
void PrintHeader(const std::string& sRestore);
// MiB/s and files/s of each side, each as the ratio our time / the
// reference's time (larger is slower); then the same ratio with the
// client's coding time taken out of ours, and the coding seconds.
void PrintRow(const SRoundTripRow& row);

}  // namespace roundtrip
