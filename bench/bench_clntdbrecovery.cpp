// The recovery of a client's database copy through the server as
// scripts/run.sh runs it, against socat moving the same bytes over loopback,
// in the same run:
//
// - seeding (not timed): a copy of --mib MiB (default 256) of random bytes,
//   coded as the client uploads it (no compression, AES-256-CBC under a
//   client key), stored in the client's folder by the client data file's
//   writer as the database backup stores it ("<name>_<time>").
// - "recovery": the test client logs in over the encrypted channel, sends
//   Recovery with the copy's name and takes the server's BackupFileW pieces
//   until the final one.  The clock runs from the connection to the final
//   piece.  The pieces must decode to the seeded bytes (not timed).
// - reference: "socat -u" sending the restored stream's bytes from a file
//   on the same file system to a "socat -u" listener on 127.0.0.1 that
//   writes them to /dev/null.  The clock runs from the sender's start to
//   the listener's end.
//
// MB/s counts the restored stream's bytes (10^6 bytes per MB); ratio = our
// time / socat's time (larger is slower).  One run.
//
// Usage: bench_clntdbrecovery [--mib N] [--dir DIR]
// socat and the PostgreSQL server programs must be installed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/managercleanup.h"
#include "benchcommon.h"
#include "benchpaths.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/recoverysession.h"
#include "common/backupclient/scriptserver.h"
#include "common/cleanuppoolend.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/clientdatafile.h"
#include "qvdelta/restorer.h"
#include "roundtripcommon.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip::Die;
using roundtrip::Now;

constexpr std::chrono::seconds kStartDeadline{900};
constexpr int64_t kAccount = 711;
constexpr int64_t kBox = 811;
constexpr const char* kClientNumber = "BENCH-DBREC";
constexpr const char* kAccountNumber = "BENCHDBREC";
constexpr const char* kCopyName = "client.db";
constexpr int64_t kCopyTime = 1750000000;
constexpr size_t kPiece = 32800;

// Points this process's storage at the server's first location.
void UseServerStorage(CScriptServer& server)
{
    std::string sRow;
    if (!server.Sql("SELECT id || '|' || path FROM storage_locations ORDER BY id LIMIT 1", &sRow))
        Die("no storage location");
    const size_t nBar = sRow.find('|');
    if (nBar == std::string::npos)
        Die("no storage location: " + sRow);
    std::string sRoot = sRow.substr(nBar + 1);
    while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
        sRoot.pop_back();
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(std::stoll(sRow.substr(0, nBar)), sRoot, 1000000, 1LL << 44, 0, 0, 0, 0, 0),
        {});
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, kAccount, kBox);
    fs::create_directories(sRoot + "/" + sFolder);
}

void StoreCopy(const Bytes& stream)
{
    CClientDataFile writer(nullptr, 0);
    StoredFileKey key;
    key.nAccountId = kAccount;
    key.nBoxId = kBox;
    key.nFileId = -2;
    key.nGeneration = kCopyTime;
    CApiError error;
    bool bOk = writer.Open(key, kCopyName, 0, 0, 0, 0, false);
    for (size_t nAt = 0; bOk && nAt < stream.size(); nAt += kPiece) {
        const size_t n = std::min(kPiece, stream.size() - nAt);
        bOk = writer.Write(stream.data() + nAt, static_cast<int64_t>(n), 0, nAt + n == stream.size(), 0, nullptr);
    }
    bOk = bOk && writer.Close(nullptr);
    if (!bOk) {
        writer.GetLastError(error);
        Die("the copy was not stored: " + error.m_sText);
    }
}

// Seconds socat takes to move the file to a loopback listener.
double SocatSeconds(const std::string& sFile, const std::string& sWork)
{
    const std::string sTimes = sWork + "/socat.times";
    const std::string sScript =
        "set -e; port=$(python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
        "print(s.getsockname()[1])'); "
        "socat -u TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr OPEN:/dev/null,wronly & listener=$!; "
        "sleep 0.5; start=$(date +%s.%N); "
        "socat -u OPEN:'" + sFile + "',rdonly TCP:127.0.0.1:$port; wait $listener; end=$(date +%s.%N); "
        "echo \"$start $end\" >'" + sTimes + "'";
    const std::string sScriptFile = sWork + "/socat.sh";
    std::ofstream(sScriptFile, std::ios::trunc) << sScript << "\n";
    if (!roundtrip::Shell("bash '" + sScriptFile + "'"))
        Die("socat failed");
    std::ifstream in(sTimes);
    double dStart = 0, dEnd = 0;
    in >> dStart >> dEnd;
    if (dEnd <= dStart)
        Die("socat gave no time");
    return dEnd - dStart;
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t nMiB = 256;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--mib" && i + 1 < argc) {
            nMiB = std::strtoull(argv[++i], nullptr, 10);
        } else if (sArg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_clntdbrecovery [--mib N] [--dir DIR]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        Die("socat is not installed (Debian package \"socat\")");
    const bool bOwnDir = sDir.empty();
    if (bOwnDir)
        sDir = roundtrip::MakeTempDir("qvbench_dbrec_");
    comp::SetPluginDirectory(benchpaths::LzoPluginDir());

    std::string sWhy;
    CScriptServer server(SScriptRun{sDir + "/run", sDir + "/run/run.err", 3, kStartDeadline},
                         SScriptClient{kAccount, kBox, kClientNumber, kAccountNumber});
    if (!server.Start(sWhy) || !server.Register(sWhy))
        Die(sWhy);
    UseServerStorage(server);

    // The copy, coded as the client uploads it.
    std::array<unsigned char, 32> key = roundtrip::PatternKey(29, 7);
    Bytes plain(static_cast<size_t>(nMiB) << 20);
    std::mt19937_64 gen(42);
    for (size_t n = 0; n + 8 <= plain.size(); n += 8) {
        const uint64_t v = gen();
        std::copy_n(reinterpret_cast<const unsigned char*>(&v), 8, plain.data() + n);
    }
    CClientCompressors codecs;
    SClientFile file;
    file.sName = kCopyName;
    file.nModifyTime = kCopyTime - 60;
    file.nBackupTime = kCopyTime;
    file.cipher.key = key;
    file.cipher.iv = FreshIv();
    file.nCode = kCodeNone;
    Bytes stream;
    if (!EncodeRegularStream(codecs, file, plain, stream, sWhy))
        Die(sWhy);
    StoreCopy(stream);
    stream.clear();
    stream.shrink_to_fit();

    // The recovery.
    Bytes received;
    double dSeconds = 0;
    {
        const double dStart = Now();
        CRecoverySession session;
        if (!server.LogIn(session.Client(), sWhy))
            Die(sWhy);
        const auto pAnswer = session.Recover({kCopyName});
        if (pAnswer->m_Error.m_nNumber != 0)
            Die("Recovery refused: " + pAnswer->m_Error.m_sText);
        if (!session.WaitFilesEnded(1, std::chrono::minutes(30)))
            Die("the copy did not come back");
        dSeconds = Now() - dStart;
        std::vector<SRecoveredFile> files = session.Files();
        if (files.size() != 1 || !files[0].bComplete)
            Die("the copy did not come back whole");
        received.swap(files[0].bytes);
        session.Complete(0);
        session.End();
    }
    Bytes decoded;
    if (!DecodeClientStream(codecs, key, received, decoded, sWhy) || decoded != plain)
        Die("the recovered copy differs from the stored one: " + sWhy);
    decoded.clear();
    decoded.shrink_to_fit();

    // The reference: the same bytes from a file on the same file system.
    const std::string sFile = sDir + "/stream.bin";
    {
        std::ofstream out(sFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(received.data()), static_cast<std::streamsize>(received.size()));
    }
    roundtrip::Shell("cat '" + sFile + "' >/dev/null");
    const double dSocat = SocatSeconds(sFile, sDir);

    const double dMB = static_cast<double>(received.size()) / 1e6;
    std::printf("%-10s %12s %10s %10s %8s\n", "case", "bytes", "MB/s", "socat MB/s", "ratio");
    std::printf("%-10s %12zu %10.1f %10.1f %8.2f\n", "recovery", received.size(), dMB / dSeconds, dMB / dSocat,
                dSeconds / dSocat);

    g_sPathManager.GetExtendFS()->ClearLocations();
    server.Stop();
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (bOwnDir)
        fs::remove_all(sDir);
    PrintRatioLine("client database recovery, " + std::to_string(nMiB) + " MiB", "socat over loopback",
                   dSeconds / dSocat);
    return 0;
}
