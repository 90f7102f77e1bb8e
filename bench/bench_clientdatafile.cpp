// The incoming client data file against a plain sequential write of the
// same bytes to the same file system, in the same run:
//
// - "client data file": a stored file of --mib MiB (header, name, data) sent
//   in 64 KiB client buffers through CClientDataFile (Open, Write, Close:
//   the chain check and the commit), with the flush threshold (setting 97)
//   at 32 KiB and at 32768 KiB.  Each threshold has one object, reused from
//   file to file as the backup session reuses its data files; the first
//   file of a new object (which also touches its fresh buffer) is shown
//   once.  Not resumable: no database is involved.
// - "plain": the same bytes written to a new file in the location's tmp
//   directory (open O_CREAT|O_EXCL, write, close) and renamed into the data
//   directory, in 64 KiB pieces (the client buffers) and in 32 MiB pieces
//   (the default flush threshold).
//
// ratio = time / time of the plain write in 64 KiB pieces (1.00 = as fast,
// larger is slower); each repetition runs every way, the order rotating;
// medians of --reps (default 5).  Nothing is synced.
//
// A reused data file writes as fast as the plain calls at either threshold:
// the extra copy into its write buffer costs less than the spread of
// page-cache writes on a loaded machine.  A new object pays for its buffer
// once: on a virtual machine every first touch of a page is a costly fault,
// about 0.2 to 0.4 s for 32 MiB, on top of the cold start of the run (the
// buffer is grown once to the threshold plus one client buffer, see
// CClientDataFile::Write).
//
// Usage: bench_clientdatafile [--mib N] [--reps N] [--dir DIR] [--quick]
//   --mib    size of the file (default 256; --quick: 32, one repetition)
//   --dir    where the location goes (default: a new directory under
//            $TMPDIR or /tmp, removed at the end)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "common/overridesettings.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/clientdatafile.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kClientBuffer = 65536;
constexpr size_t kLargePiece = size_t{32} << 20;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_clientdatafile: %s\n", sWhat.c_str());
    std::exit(1);
}

std::vector<unsigned char> MakeStream(uint64_t nBytes)
{
    extendfs::CDataHeader h = NoCipherHeader(nBytes);
    h.backupTime = 1700000000;
    std::vector<unsigned char> out = StoredFileOf(h, "bench.bin");
    const size_t nHead = out.size();
    out.resize(nHead + nBytes);
    std::mt19937_64 gen(42);
    for (size_t n = nHead; n + 8 <= out.size(); n += 8) {
        const uint64_t v = gen();
        std::memcpy(out.data() + n, &v, 8);
    }
    return out;
}

StoredFileKey BenchKey()
{
    StoredFileKey key;
    key.nAccountId = 1;
    key.nBoxId = 2;
    key.nSetId = 3;
    key.nApplicationId = 4;
    key.nDirectoryId = 5;
    key.nFileId = 6;
    key.nGeneration = 1;
    return key;
}

// One file through the object (reused from file to file, as the backup
// session keeps its data files).
double RunClientDataFile(CClientDataFile& file, const std::vector<unsigned char>& stream, long nKB)
{
    COverrideSettings settings;
    settings.SetLong(configid::kClientDataBufferKB, nKB);
    const double t0 = Now();
    if (!file.Open(BenchKey(), "bench.bin", 0, 0, 0, 0, false))
        Die("open failed");
    for (size_t n = 0; n < stream.size(); n += kClientBuffer) {
        const size_t nCount = std::min(kClientBuffer, stream.size() - n);
        if (!file.Write(stream.data() + n, static_cast<int64_t>(nCount), 0, n + nCount == stream.size(), 0,
                        nullptr))
            Die("write failed");
        file.AddReceived(static_cast<int64_t>(nCount));
    }
    if (!file.Close(nullptr)) {
        CApiError error;
        file.GetLastError(error);
        Die("close failed: " + error.m_sText);
    }
    return Now() - t0;
}

double RunPlain(const std::vector<unsigned char>& stream, size_t nPiece, const std::string& sTmp,
                const std::string& sTarget)
{
    const double t0 = Now();
    const std::string sTemp = sTmp + "/plain.tmp";
    const int fd = open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        Die("cannot create " + sTemp);
    for (size_t n = 0; n < stream.size(); n += nPiece) {
        const size_t nCount = std::min(nPiece, stream.size() - n);
        if (write(fd, stream.data() + n, nCount) != static_cast<ssize_t>(nCount))
            Die("plain write failed");
    }
    if (close(fd) != 0 || rename(sTemp.c_str(), sTarget.c_str()) != 0)
        Die("plain close or rename failed");
    return Now() - t0;
}

} // namespace

int main(int argc, char** argv)
{
    CBenchOptions common{256, 5, 32};
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr, "usage: bench_clientdatafile [--mib N] [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    bool bOwnDir = false;
    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/qvbench_cdf_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Die("cannot make a temporary directory");
        sDir = sTemplate;
        bOwnDir = true;
    }
    const std::string sRoot = sDir + "/loc1";
    fs::create_directories(sRoot + "/data");
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 1000000000, 1LL << 50, 0, 0, 0, 0, 0), {});
    std::string sLogical;
    const StoredFileKey key = BenchKey();
    g_sPathManager.GetSetPath(sLogical, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                              key.nDirectoryId, key.nFileId, key.nGeneration);
    const fs::path stored = fs::path(sRoot) / sLogical;
    fs::create_directories(stored.parent_path());
    fs::create_directories(sRoot + "/tmp");
    const std::string sPlainTarget = (stored.parent_path() / "plain.bin").string();

    const std::vector<unsigned char> stream = MakeStream(common.nMiB << 20);
    CSimpleErrorHolder owner;
    CClientDataFile smallFile(&owner, 0);
    CClientDataFile largeFile(&owner, 0);
    // A fresh object's first file also pays the first touch of its buffer.
    fs::remove(stored);
    const double dFirstLarge = RunClientDataFile(largeFile, stream, 32768);
    std::vector<double> small, large, plain, plainLarge;
    for (unsigned r = 0; r < common.nReps; ++r) {
        for (unsigned k = 0; k < 4; ++k) {
            fs::remove(stored);
            fs::remove(sPlainTarget);
            const unsigned nWay = (r + k) % 4;
            switch (nWay) {
            case 0: small.push_back(RunClientDataFile(smallFile, stream, 32)); break;
            case 1: large.push_back(RunClientDataFile(largeFile, stream, 32768)); break;
            case 2: plain.push_back(RunPlain(stream, kClientBuffer, sRoot + "/tmp", sPlainTarget)); break;
            default: plainLarge.push_back(RunPlain(stream, kLargePiece, sRoot + "/tmp", sPlainTarget)); break;
            }
            const fs::path written = nWay >= 2 ? fs::path(sPlainTarget) : stored;
            if (fs::file_size(written) != stream.size())
                Die("the file written is not whole: " + written.string());
        }
    }
    const double dMiB = static_cast<double>(stream.size()) / (1 << 20);
    const double dPlain = Median(plain);
    std::printf("%-34s %10s %10s %7s\n", "case", "ms", "MiB/s", "ratio");
    auto line = [&](const char* pszCase, double dTime) {
        std::printf("%-34s %10.1f %10.0f %7.2f\n", pszCase, dTime * 1000, dMiB / dTime, dTime / dPlain);
        if (dTime != dPlain)
            NoteRatio(pszCase, "plain write, 64 KiB pieces", dTime / dPlain);
    };
    line("client data file, 97 = 32 KiB", Median(small));
    line("client data file, 97 = 32768 KiB", Median(large));
    line("plain write, 64 KiB pieces", dPlain);
    line("plain write, 32 MiB pieces", Median(plainLarge));
    line("97 = 32768 KiB, first file, new object", dFirstLarge);
    PrintRatioLines();

    g_sPathManager.GetExtendFS()->ClearLocations();
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
