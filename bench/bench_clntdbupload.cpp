// The upload of a client's database dump through the server as
// scripts/run.sh runs it, against socat moving the same bytes over the
// loopback into a file on the same file system, in the same run:
//
// - "upload": the test backup client logs in over the encrypted channel,
//   sends AdminFile (the database lock, the upload activity) and the dump
//   as BackupFileW requests (the stream enciphered with AES-256-CBC under a
//   client key beforehand, not timed); the clock runs from the AdminFile to
//   the answer of the dump's last part, when the server has committed the
//   stored file.
// - reference: "socat -u TCP-LISTEN:<port> CREATE:<file>" receiving and
//   "socat -u FILE:<stream> TCP:127.0.0.1:<port>" sending the same stream,
//   then fdatasync of the received file (sync -d); the clock runs from the
//   start of the sender until the sync has returned.
//
// MB/s counts the stream's bytes (10^6 bytes per MB); ratio = our MB/s /
// socat's MB/s (1.00 = socat's speed, smaller is slower).  One run each,
// warm page cache (the stream was just written).
//
// Usage: bench_clntdbupload [--mib N] [--dir DIR]     (256 MiB by default)
// socat and the PostgreSQL server programs must be installed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "api/managercleanup.h"
#include "benchcommon.h"
#include "common/backupclient/dbupload.h"
#include "common/backupclient/scriptserver.h"
#include "common/cleanuppoolend.h"
#include "common/testclient.h"
#include "roundtripcommon.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip::Die;
using roundtrip::Now;

constexpr std::chrono::seconds kStartDeadline{900};
constexpr int64_t kAccount = 702;
constexpr int64_t kBox = 802;
constexpr const char* kClientNumber = "BENCH-DBCLIENT";
constexpr const char* kAccountNumber = "BENCHDBACC";
constexpr int kSocatPort = 47311;

double UploadSeconds(CScriptServer& server, const Bytes& stream, uint64_t nPlainSize)
{
    CTestClient client;
    std::string sWhy;
    if (!server.LogIn(client, sWhy))
        Die(sWhy);
    CDbUpload upload(client);
    const double tStart = Now();
    const auto pAnswer = upload.AdminFile({}, 0);
    if (pAnswer->m_Error.m_nNumber != 0)
        Die("AdminFile: " + pAnswer->m_Error.m_sText);
    const auto pStored = upload.Upload(stream, nPlainSize);
    const double dSeconds = Now() - tStart;
    if (pStored->m_Error.m_nNumber != 0)
        Die("upload: " + pStored->m_Error.m_sText);
    upload.End();
    if (!server.SessionsClosed(std::chrono::seconds(300), std::chrono::milliseconds(50)))
        Die("the upload's session stays open");
    return dSeconds;
}

double SocatSeconds(const std::string& sStream, const std::string& sTarget)
{
    fs::remove(sTarget);
    const std::string sPort = std::to_string(kSocatPort);
    std::thread receiver([&] {
        if (!roundtrip::Shell("socat -u TCP-LISTEN:" + sPort + ",reuseaddr,bind=127.0.0.1 CREATE:" + sTarget))
            Die("the receiving socat failed");
    });
    // The listener first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double tStart = Now();
    if (!roundtrip::Shell("socat -u FILE:" + sStream + " TCP:127.0.0.1:" + sPort))
        Die("the sending socat failed");
    receiver.join();
    if (!roundtrip::Shell("sync -d " + sTarget))
        Die("sync -d failed");
    return Now() - tStart;
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t nMiB = 256;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc) {
            nMiB = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_clntdbupload [--mib N] [--dir DIR]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    if (!roundtrip::Shell("command -v socat > /dev/null"))
        Die("socat is not installed");
    const bool bOwnDir = sDir.empty();
    if (bOwnDir)
        sDir = roundtrip::MakeTempDir("qvbench_db_");

    // The dump: random bytes (nothing to gain from compression), coded as
    // the client sends it.
    Bytes plain(static_cast<size_t>(nMiB) << 20);
    std::mt19937_64 random(41);
    for (size_t n = 0; n + 8 <= plain.size(); n += 8) {
        const uint64_t v = random();
        std::memcpy(plain.data() + n, &v, 8);
    }
    Bytes stream;
    std::string sWhy;
    if (!EncodeDump("client.db", static_cast<int64_t>(time(nullptr)), plain, roundtrip::PatternKey(29, 5), stream,
                    sWhy))
        Die(sWhy);
    plain.clear();
    plain.shrink_to_fit();
    const std::string sStreamFile = sDir + "/stream.bin";
    {
        std::ofstream out(sStreamFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        if (!out)
            Die("cannot write " + sStreamFile);
    }

    CScriptServer server(SScriptRun{sDir + "/run", sDir + "/run/run.err", 3, kStartDeadline},
                         SScriptClient{kAccount, kBox, kClientNumber, kAccountNumber});
    if (!server.Start(sWhy) || !server.Register(sWhy))
        Die(sWhy);
    const double dOurs = UploadSeconds(server, stream, static_cast<uint64_t>(nMiB) << 20);
    server.Stop();
    // The reference writes beside the server's storage (the same file system).
    const double dSocat = SocatSeconds(sStreamFile, sDir + "/run/socat-received.bin");

    const double dMB = static_cast<double>(stream.size()) / 1e6;
    std::printf("client database upload, %llu MiB dump (%.1f MB stream), one run\n",
                static_cast<unsigned long long>(nMiB), dMB);
    std::printf("%-10s %10s %10s\n", "", "MB/s", "ratio");
    std::printf("%-10s %10.1f %10.2f\n", "upload", dMB / dOurs, dSocat / dOurs);
    std::printf("%-10s %10.1f %10.2f\n", "socat", dMB / dSocat, 1.0);
    PrintRatioLine("client database upload, " + std::to_string(nMiB) + " MiB", "socat over loopback", dOurs / dSocat);
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
