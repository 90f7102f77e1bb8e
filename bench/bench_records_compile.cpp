// bench_records_compile: what records and messages in the layout form cost to
// compile at the scale of a whole protocol.  recordgen writes families of
// records and messages, their table and a round-trip test; each unit is
// compiled on its own, one after the other, with the compiler and the flags
// of this build's test programs, and its CPU time (user + system of the
// compiler and its children) and peak memory (largest resident set of them)
// are measured.  Two references are compiled in the same run: a header of
// the same structs as plain structs, and a GoogleTest file without tests.
// The round-trip program is then linked against the project's libraries and
// run.
//
//     bench_records_compile [--dir DIR] [--families N] [--records N] [--messages N]
//                           [--headers DIR]
//
// Defaults: the directory records-compile of the build's bench directory, 10
// families of 100 records and 50 messages.  --headers puts a directory before
// the source tree on the include path, to measure changed library headers
// (ombrixapi/api_message.h, ...) before they are built: the round-trip
// program is then neither linked nor run.  Exit status 0 when the generated
// units stay within the targets (kTargetCpuSeconds of CPU together,
// kTargetPeakMiB peak for any one) and the round trip passes.  The flags are
// those of qvtestcommon taken at configure time (build type flags,
// sanitizers, -O0, definitions, include directories) but without the
// precompiled header, so every unit that includes GoogleTest parses it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchratio.h"
#include "recordbenchconfig.h"

namespace {

// The targets of the generated units: CPU seconds of all of them together,
// and the peak of any one (1.5 GiB).
constexpr double kTargetCpuSeconds = 60.0;
constexpr double kTargetPeakMiB = 1536.0;

struct Measure {
    bool bOk = false;      // exited with status 0
    double dCpu = 0;       // user + system seconds
    double dWall = 0;      // seconds
    double dPeakMiB = 0;   // largest resident set of the process and its children
};

std::vector<std::string> Lines(const char* psz) {
    std::vector<std::string> lines;
    std::istringstream in(psz);
    for (std::string s; std::getline(in, s);)
        if (!s.empty()) lines.push_back(s);
    return lines;
}

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// Runs the command with stdout and stderr into the log file and waits for it.
Measure Run(const std::vector<std::string>& args, const std::string& sLog) {
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        const int fd = open(sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    int nStatus = 0;
    rusage usage{};
    if (wait4(pid, &nStatus, 0, &usage) != pid) {
        std::perror("wait4");
        std::exit(1);
    }
    Measure m;
    m.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    m.dCpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    m.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.dPeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

std::string ReadText(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The last lines of a log, for a step that failed.
void PrintTail(const std::string& sLog, size_t nLines) {
    const std::vector<std::string> lines = Lines(ReadText(sLog).c_str());
    const size_t nFirst = lines.size() > nLines ? lines.size() - nLines : 0;
    for (size_t i = nFirst; i < lines.size(); ++i) std::printf("    | %s\n", lines[i].c_str());
    std::printf("    (whole output: %s)\n", sLog.c_str());
}

struct Unit {
    std::string sRole;  // ref, lib or test (units.txt)
    std::string sFile;
    Measure m;
};

std::string Ratio(double d, double dReference) {
    char sz[32];
    if (dReference <= 0) return "-";
    std::snprintf(sz, sizeof sz, "%.1f", d / dReference);
    return sz;
}

void PrintRow(const char* pszName, const Measure& m, const Measure& plain, const Measure& gtest) {
    std::printf("  %-26s %8.2f %7s %7s %9.0f %7s %7s%s\n", pszName, m.dCpu, Ratio(m.dCpu, plain.dCpu).c_str(),
                Ratio(m.dCpu, gtest.dCpu).c_str(), m.dPeakMiB, Ratio(m.dPeakMiB, plain.dPeakMiB).c_str(),
                Ratio(m.dPeakMiB, gtest.dPeakMiB).c_str(), m.bOk ? "" : "  FAILED");
}

void Usage() {
    std::fprintf(stderr, "usage: bench_records_compile [--dir DIR] [--families N] [--records N] [--messages N]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string sDir = recordbench::kDefaultDir;
    std::string sFamilies = "10", sRecords = "100", sMessages = "50";
    std::string sHeaders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) Usage();
        if (arg == "--dir")
            sDir = argv[++i];
        else if (arg == "--families")
            sFamilies = argv[++i];
        else if (arg == "--records")
            sRecords = argv[++i];
        else if (arg == "--messages")
            sMessages = argv[++i];
        else if (arg == "--headers")
            sHeaders = std::filesystem::absolute(argv[++i]).string();
        else
            Usage();
    }
    std::error_code ec;
    std::filesystem::create_directories(sDir, ec);
    sDir = std::filesystem::absolute(sDir).string();

    const std::string sGenLog = sDir + "/recordgen.log";
    if (!Run({recordbench::kRecordGen, sDir, sFamilies, sRecords, sMessages}, sGenLog).bOk) {
        std::printf("recordgen failed:\n");
        PrintTail(sGenLog, 5);
        return 1;
    }
    std::vector<Unit> units;
    {
        std::istringstream in(ReadText(sDir + "/units.txt"));
        for (Unit u; in >> u.sRole >> u.sFile;) units.push_back(u);
    }
    if (units.size() < 2 || units[0].sRole != "ref" || units[1].sRole != "ref") {
        std::printf("%s/units.txt does not start with the two references\n", sDir.c_str());
        return 1;
    }
    // An empty entry of the target's definitions or include directories
    // (a generator expression that is empty in this configuration) leaves a
    // bare "-D" or "-I", which would take the next flag as its value.
    std::vector<std::string> compileArgs = Lines(recordbench::kCompileArgs);
    compileArgs.erase(std::remove_if(compileArgs.begin(), compileArgs.end(),
                                     [](const std::string& s) { return s == "-D" || s == "-I"; }),
                      compileArgs.end());
    std::printf("Record compile benchmark: %s families of %s records and %s messages (a request and a response\n"
                "class each), their table and a round-trip test; generated in %s\n",
                sFamilies.c_str(), sRecords.c_str(), sMessages.c_str(), sDir.c_str());
    if (!sHeaders.empty()) std::printf("headers first from %s\n", sHeaders.c_str());
    std::printf("compiler: %s\nflags of the test programs:", recordbench::kCompiler);
    for (const std::string& s : compileArgs)
        if (s.rfind("-I", 0) != 0 && s.rfind("-D", 0) != 0) std::printf(" %s", s.c_str());
    std::printf("\n(one unit at a time; CPU = user + system of the compiler and its children, peak = largest\n"
                "resident set of them; x plain / x gtest = against the references of this run)\n\n");

    std::printf("  %-26s %8s %7s %7s %9s %7s %7s\n", "unit", "CPU s", "x plain", "x gtest", "peak MiB", "x plain",
                "x gtest");
    std::fflush(stdout);
    bool bCompiled = true;
    for (Unit& u : units) {
        std::vector<std::string> args{recordbench::kCompiler};
        if (!sHeaders.empty()) args.push_back("-I" + sHeaders);
        args.insert(args.end(), compileArgs.begin(), compileArgs.end());
        args.insert(args.end(), {"-I" + sDir, std::string("-I") + recordbench::kSupportIncludeDir, "-c",
                                 sDir + "/" + u.sFile, "-o", sDir + "/" + u.sFile + ".o"});
        const std::string sLog = sDir + "/" + u.sFile + ".log";
        u.m = Run(args, sLog);
        // The empty GoogleTest file is not measured yet on the first line.
        PrintRow((u.sFile + (u.sRole == "ref" ? " (ref)" : "")).c_str(), u.m, units[0].m,
                 &u == &units[0] ? Measure{} : units[1].m);
        if (!u.m.bOk) {
            bCompiled = false;
            PrintTail(sLog, 20);
        }
        std::fflush(stdout);
    }

    // The references are the first two units (units.txt): the plain type list
    // and the empty GoogleTest file.
    const Measure plain = units[0].m;
    const Measure gtest = units[1].m;
    Measure total;
    total.bOk = bCompiled;
    const Unit* pLargest = nullptr;
    int nGenerated = 0;
    for (const Unit& u : units) {
        if (u.sRole == "ref") continue;
        ++nGenerated;
        total.dCpu += u.m.dCpu;
        total.dWall += u.m.dWall;
        if (pLargest == nullptr || u.m.dPeakMiB > pLargest->m.dPeakMiB) pLargest = &u;
    }
    total.dPeakMiB = pLargest ? pLargest->m.dPeakMiB : 0;
    const std::string sTotal = "total (" + std::to_string(nGenerated) + " units)";
    PrintRow(sTotal.c_str(), total, plain, gtest);

    const bool bCpu = bCompiled && total.dCpu < kTargetCpuSeconds;
    const bool bPeak = bCompiled && total.dPeakMiB < kTargetPeakMiB;
    std::printf("\nCPU of the generated units: %.1f s (%.1f s elapsed), target < %.0f s: %s\n", total.dCpu,
                total.dWall, kTargetCpuSeconds, bCpu ? "PASS" : "FAIL");
    std::printf("largest peak: %.0f MiB (%s), target < %.0f MiB: %s\n", total.dPeakMiB,
                pLargest ? pLargest->sFile.c_str() : "-", kTargetPeakMiB, bPeak ? "PASS" : "FAIL");

    // Link and run the round-trip program.
    bool bRoundTrip = false;
    if (!sHeaders.empty()) {
        std::printf("round-trip program not linked: headers from %s\n", sHeaders.c_str());
    } else if (bCompiled) {
        const std::string sProgram = sDir + "/gen_roundtrip_test";
        std::vector<std::string> args{recordbench::kCompiler};
        for (const std::string& s : Lines(recordbench::kLinkArgs)) args.push_back(s);
        for (const Unit& u : units)
            if (u.sRole != "ref") args.push_back(sDir + "/" + u.sFile + ".o");
        args.insert(args.end(), {"-o", sProgram, "-Wl,--start-group"});
        for (const std::string& s : Lines(recordbench::kLinkLibraries)) args.push_back(s);
        args.push_back("-Wl,--end-group");
        const std::string sLinkLog = sDir + "/link.log";
        const Measure link = Run(args, sLinkLog);
        // Elapsed only: a linker may leave the work to a child it does not wait for.
        std::printf("link of the round-trip program: %.1f s elapsed%s\n", link.dWall, link.bOk ? "" : ": FAILED");
        if (!link.bOk) {
            PrintTail(sLinkLog, 20);
        } else {
            const std::string sRunLog = sDir + "/gen_roundtrip_test.log";
            const Measure run = Run({sProgram, "--gtest_brief=1"}, sRunLog);
            bRoundTrip = run.bOk;
            // GoogleTest's summary: "[  PASSED  ] N tests." and, after a
            // failure, "[  FAILED  ] N tests, listed below:" and their names.
            std::string sPassed = "no tests passed";
            std::string sFailed;
            for (const std::string& s : Lines(ReadText(sRunLog).c_str())) {
                if (s.rfind("[  PASSED  ] ", 0) == 0) sPassed = s.substr(13, s.find('.') - 13) + " passed";
                if (s.rfind("[  FAILED  ] ", 0) == 0 && s.find("listed below") != std::string::npos)
                    sFailed = ", " + s.substr(13, s.find(',') - 13) + " failed";
            }
            std::printf("round-trip program: %s (%s%s; %.1f s)\n", bRoundTrip ? "PASS" : "FAIL", sPassed.c_str(),
                        sFailed.c_str(), run.dWall);
            if (!bRoundTrip) std::printf("    (whole output: %s)\n", sRunLog.c_str());
        }
    }
    std::printf("\nper-unit logs and objects: %s\n", sDir.c_str());
    if (bCompiled && gtest.dCpu > 0 && gtest.dPeakMiB > 0) {
        PrintRatioLine("compile CPU of the " + sTotal, "an empty GoogleTest file", total.dCpu / gtest.dCpu);
        PrintRatioLine("largest compile peak memory", "an empty GoogleTest file", total.dPeakMiB / gtest.dPeakMiB);
    }
    return bCpu && bPeak && bRoundTrip ? 0 : 1;
}
