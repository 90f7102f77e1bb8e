// Many small files packed into a directory's file store (CFileStore, through
// the real path manager and a storage location in a temporary directory)
// and read back, against the same bytes kept in two plain ways, in the same
// run:
//
// - "files": one file per entry in one directory (open O_CREAT|O_TRUNC,
//   write, close; read back with open, read, close);
// - "append": the entries appended one after the other to one file (one
//   open, a write per entry, close; read back in the same order, a read per
//   entry).
//
// The store way opens the store for writing (it is created), writes every
// entry (file id 1.., generation 1) and closes it with CloseAndCompact, as a
// backup session does; reading opens it for reading (the header check and
// the scan that builds the index) and reads every entry with ReadEntry.
// Every way compares each entry it reads with the bytes written, so the
// comparison costs all ways alike.
//
// The entries: --files (10,000) of 200 B to 8 KiB, sizes and bytes from a
// fixed-seed generator, so every run writes the same bytes.  Before every
// way its earlier output is removed (untimed); nothing is synced, so reads
// come from the page cache.
//
// ratio = store time / reference time for the same entries (1.00 = as fast
// as the plain way, larger is slower); each repetition runs the three ways,
// the order rotating; medians of --reps (default 5) of the per-repetition
// times and ratios.
//
// Writing, the store is an append with a little more: one write per entry of
// the whole slot (the 29-byte record header, the data and zero padding to the
// 512-byte block) assembled in the work buffer with its Adler-32, where a
// file per entry costs a create and a close each.  Reading is where the store
// loses: the open scans every record header (a seek and a 29-byte read per
// entry), and each ReadEntry seeks to the slot, reads its header, then its
// data, and checks the Adler-32: five system calls per entry against three
// (open, read, close) for a file of its own and one for the append.
//
// Usage: bench_filestore [--files N] [--reps N] [--dir DIR] [--quick]
//   --dir    where the location and the references go (default: a new
//            directory under $TMPDIR or /tmp, removed at the end)
//   --quick  a tenth of the files, one repetition
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "system/stores/blockstore.h"
#include "system/stores/filestore.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 1, kBox = 1, kSet = 1, kApplication = 1, kDirectory = 1;
constexpr size_t kMinSize = 200, kMaxSize = 8192;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_filestore: %s\n", sWhat.c_str());
    std::exit(1);
}

// splitmix64: the same sequence on every platform and library.
uint64_t Next(uint64_t& nState)
{
    uint64_t z = (nState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<std::string> MakeEntries(unsigned nFiles)
{
    uint64_t nState = 20261218;
    std::vector<std::string> v(nFiles);
    for (std::string& s : v) {
        s.resize(kMinSize + Next(nState) % (kMaxSize - kMinSize + 1));
        for (size_t i = 0; i < s.size(); i += 8) {
            const uint64_t n = Next(nState);
            std::memcpy(&s[i], &n, std::min<size_t>(8, s.size() - i));
        }
    }
    return v;
}

std::string FileName(const std::string& sDir, size_t n)
{
    std::string s = sDir;
    s += "/f";
    s += std::to_string(n);
    return s;
}

class CBench {
public:
    CBench(const std::string& sDir, const std::vector<std::string>& vEntries)
        : m_sDir(sDir), m_vEntries(vEntries), m_Buffer(stores::kMaxDataLength)
    {
        extendfs::g_ExtLinkCache.Clear();
        extendfs::g_ExtLinkCache.SetEnabled(true);
        const std::string sRoot = sDir + "/loc1";
        fs::create_directories(sRoot + "/data");
        m_PathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, sRoot, 100000000, 1LL << 50, 0, 0, 0, 0, 0), {});
        std::string sLogical;
        m_PathManager.GetSetPath(sLogical, kAccount, kBox, kSet, kApplication, kDirectory);
        fs::create_directories(sRoot + "/" + sLogical);
        m_sStoreFile = sRoot + "/" + sLogical + "/_file_store";
        m_sFilesDir = sDir + "/files";
        m_sAppendFile = sDir + "/append";
    }

    void ClearStore() { fs::remove(m_sStoreFile); }
    void ClearFiles()
    {
        fs::remove_all(m_sFilesDir);
        fs::create_directories(m_sFilesDir);
    }
    void ClearAppend() { fs::remove(m_sAppendFile); }

    void WriteStore()
    {
        CFileStore store(&m_PathManager);
        CApiError err;
        if (!store.Open(kAccount, kBox, kSet, kApplication, kDirectory, err, CFileStore::MODE_CREATE))
            Die("store open: " + err.m_sText);
        for (size_t i = 0; i < m_vEntries.size(); ++i)
            if (!store.WriteEntry(static_cast<int32_t>(i + 1), 1, m_vEntries[i].data(),
                                  static_cast<int32_t>(m_vEntries[i].size()), err))
                Die("store write: " + err.m_sText);
        if (!store.CloseAndCompact(err))
            Die("store close: " + err.m_sText);
    }

    void ReadStore()
    {
        const double t0 = Now();
        CFileStore store(&m_PathManager);
        CApiError err;
        if (!store.Open(kAccount, kBox, kSet, kApplication, kDirectory, err, CFileStore::MODE_READ) ||
            !store.IsOpen())
            Die("store open for reading: " + err.m_sText);
        m_fOpenTime = Now() - t0;
        for (size_t i = 0; i < m_vEntries.size(); ++i) {
            const int32_t n = store.ReadEntry(static_cast<int32_t>(i + 1), 1, m_Buffer.data(), err);
            if (n < 0)
                Die("store read: " + err.m_sText);
            Check(i, static_cast<size_t>(n));
        }
        store.Close();
    }

    void WriteFiles()
    {
        for (size_t i = 0; i < m_vEntries.size(); ++i) {
            const std::string sPath = FileName(m_sFilesDir, i);
            const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, m_vEntries[i].data(), m_vEntries[i].size()) !=
                              static_cast<ssize_t>(m_vEntries[i].size()))
                Die("write " + sPath);
            close(fd);
        }
    }

    void ReadFiles()
    {
        for (size_t i = 0; i < m_vEntries.size(); ++i) {
            const std::string sPath = FileName(m_sFilesDir, i);
            const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                Die("open " + sPath);
            const ssize_t n = read(fd, m_Buffer.data(), m_Buffer.size());
            close(fd);
            if (n < 0)
                Die("read " + sPath);
            Check(i, static_cast<size_t>(n));
        }
    }

    void WriteAppend()
    {
        const int fd = open(m_sAppendFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            Die("open " + m_sAppendFile);
        for (const std::string& s : m_vEntries)
            if (write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
                Die("write " + m_sAppendFile);
        close(fd);
    }

    void ReadAppend()
    {
        const int fd = open(m_sAppendFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Die("open " + m_sAppendFile);
        for (size_t i = 0; i < m_vEntries.size(); ++i) {
            const ssize_t n = read(fd, m_Buffer.data(), m_vEntries[i].size());
            if (n < 0)
                Die("read " + m_sAppendFile);
            Check(i, static_cast<size_t>(n));
        }
        close(fd);
    }

    uint64_t StoreBytes() const { return fs::file_size(m_sStoreFile); }
    // The time the last ReadStore spent opening the store (header and scan).
    double OpenTime() const { return m_fOpenTime; }

private:
    void Check(size_t i, size_t nRead) const
    {
        if (nRead != m_vEntries[i].size() || std::memcmp(m_Buffer.data(), m_vEntries[i].data(), nRead) != 0)
            Die("entry " + std::to_string(i + 1) + " read back differs");
    }

    std::string m_sDir;
    const std::vector<std::string>& m_vEntries;
    std::vector<char> m_Buffer;
    CPathManager m_PathManager;
    std::string m_sStoreFile, m_sFilesDir, m_sAppendFile;
    double m_fOpenTime = 0;
};

struct Way {
    const char* pszName;
    void (CBench::*pfnClear)();
    void (CBench::*pfnWrite)();
    void (CBench::*pfnRead)();
};

const Way kWays[] = {
    {"store", &CBench::ClearStore, &CBench::WriteStore, &CBench::ReadStore},
    {"files", &CBench::ClearFiles, &CBench::WriteFiles, &CBench::ReadFiles},
    {"append", &CBench::ClearAppend, &CBench::WriteAppend, &CBench::ReadAppend},
};
constexpr size_t kWayCount = sizeof(kWays) / sizeof(kWays[0]);

}  // namespace

int main(int argc, char** argv)
{
    unsigned nFiles = 10000;
    std::string sDir;
    CBenchOptions common{0, 5, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            nFiles = static_cast<unsigned>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--quick") {
            nFiles = std::max(1u, nFiles / 10);
            common.nReps = 1;
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr, "usage: bench_filestore [--files N] [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;

    bool bOwnDir = false;
    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/bench_filestore_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Die("cannot make a directory under " + sTemplate);
        sDir = sTemplate;
        bOwnDir = true;
    }

    const std::vector<std::string> vEntries = MakeEntries(nFiles);
    uint64_t nBytes = 0;
    for (const std::string& s : vEntries)
        nBytes += s.size();
    const double fMiB = static_cast<double>(nBytes) / (1024.0 * 1024.0);
    std::printf("bench_filestore: %u files of %zu to %zu bytes (%.1f MiB), median of %u, in %s\n", nFiles, kMinSize,
                kMaxSize, fMiB, common.nReps, sDir.c_str());
    {
        CBench bench(sDir, vEntries);
        // Per way: write and read times of every repetition.
        std::vector<double> vWrite[kWayCount], vRead[kWayCount];
        // Store time / reference time per repetition, for files and append.
        std::vector<double> vWriteRatio[kWayCount], vReadRatio[kWayCount];
        std::vector<double> vOpen;
        for (unsigned r = 0; r < common.nReps; ++r) {
            double fWrite[kWayCount], fRead[kWayCount];
            for (size_t k = 0; k < kWayCount; ++k) {
                const size_t w = (k + r) % kWayCount;
                (bench.*kWays[w].pfnClear)();
                double t0 = Now();
                (bench.*kWays[w].pfnWrite)();
                fWrite[w] = Now() - t0;
                t0 = Now();
                (bench.*kWays[w].pfnRead)();
                fRead[w] = Now() - t0;
                if (w == 0)
                    vOpen.push_back(bench.OpenTime());
            }
            for (size_t w = 0; w < kWayCount; ++w) {
                vWrite[w].push_back(fWrite[w]);
                vRead[w].push_back(fRead[w]);
                vWriteRatio[w].push_back(fWrite[0] / fWrite[w]);
                vReadRatio[w].push_back(fRead[0] / fRead[w]);
            }
        }
        std::printf("store file: %.1f MiB for %.1f MiB of entries\n",
                    static_cast<double>(bench.StoreBytes()) / (1024.0 * 1024.0), fMiB);
        for (size_t w = 0; w < kWayCount; ++w) {
            const double fW = Median(vWrite[w]), fR = Median(vRead[w]);
            std::printf("%-7s write %7.1f ms %8.1f MiB/s %6.2f us/file   read %7.1f ms %8.1f MiB/s %6.2f us/file\n",
                        kWays[w].pszName, fW * 1e3, fMiB / fW, fW * 1e6 / nFiles, fR * 1e3, fMiB / fR,
                        fR * 1e6 / nFiles);
        }
        std::printf("store   read: %.1f ms of it opening the store (header and scan)\n", Median(vOpen) * 1e3);
        for (size_t w = 1; w < kWayCount; ++w)
            std::printf("ratio store/%-7s write %6.2f   read %6.2f\n", kWays[w].pszName, Median(vWriteRatio[w]),
                        Median(vReadRatio[w]));
        const std::string sEntries = std::to_string(nFiles) + " entries";
        for (size_t w = 1; w < kWayCount; ++w) {
            NoteRatio("file store write, " + sEntries, std::string("plain ") + kWays[w].pszName, Median(vWriteRatio[w]));
            NoteRatio("file store read, " + sEntries, std::string("plain ") + kWays[w].pszName, Median(vReadRatio[w]));
        }
        for (size_t w = 0; w < kWayCount; ++w)
            (bench.*kWays[w].pfnClear)();
    }
    PrintRatioLines();
    if (bOwnDir) {
        std::error_code ec;
        fs::remove_all(sDir, ec);
    }
    return 0;
}
