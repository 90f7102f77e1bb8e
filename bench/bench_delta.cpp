// Delta restores against outside references measured in the same run:
//
// - "info decode": a generated reconstruction info in its compressed form
//   (--mib x 4,096 entries, half of them naming entries of the previous
//   generation, half naming the file's own blocks: one block per two
//   entries, sizes and checksums from a fixed-seed generator; encoded by the
//   test tree's chain generator) decoded by CReconstructInfo (BeginRead,
//   Feed in 16 KiB pieces, as a delta reader feeds it) against libbz2's
//   BZ2_bzBuffToBuffDecompress of the bzip2 stream inside it alone.
// - "restore": the newest generation of a chain (a master of --mib MiB of
//   text-like bytes, then --deltas deltas, each changing about one 4 KiB
//   block in fifty of the one before) restored by CDeltaRestorer as a
//   client stream (output type 2) in reads of 32 KiB, against read(2) of the
//   same number of bytes from the master file in reads of the same size.
//   Both files were just written, so both come from the page cache, unless
//   --cold drops the chains' pages before every way.
// - "restore + inflate": the chain generator's BuildChain stores plain
//   blocks only, so the chain's model is built here: the plain bytes of
//   every generation (as above) cut into 16 KiB pieces, each stored as one
//   block deflated by zlib (level 6); a delta stores the pieces that changed
//   and names the previous generation's entry for the others.  Its newest
//   generation is restored (type 2: every block comes with its length) and
//   every block inflated as soon as it is whole, against zlib's uncompress
//   of the same deflated blocks held in memory.
//
// ratio = our time / reference time for the same bytes (1.00 = as fast as
// the reference, larger is slower); each repetition runs both ways,
// alternating which goes first; medians of --reps (default 3).  Before the
// clock starts, the restored stream and the decoded tables are checked
// against what was generated.
//
// Every stored file a restorer or a delta reader opens is read through
// QvReadAheadReader (qvdelta/readahead.h), one read(2) per 128 KiB; before,
// each 4 KiB block was a read of its own and the restore measured about 8
// times read(2) warm.  A 256 KiB buffer gains nothing over 128 KiB, 64 KiB
// loses about a tenth.  The restore's time hardly moves between a warm and a
// cold cache (the virtual disk answers from the host's cache): it is spent in
// system calls and copies, not in waiting for the disk.  Of what is left,
// by an earlier profile's shares, decoding the four files' infos (bzip2) and
// the Adler-32 check of every block are much, besides copying every byte
// from the buffer to the block and on to the stream.  Inflating dominates
// the compressed case, so the restore adds little to it.
//
// Usage: bench_delta [--mib N] [--deltas N] [--reps N] [--dir DIR] [--cold]
//                    [--case info|restore|inflate] [--quick]
//   --mib     size of the master in MiB (default 256, or the environment's
//             QV_BENCH_DELTA_MIB)
//   --deltas  deltas after the master (default 3)
//   --dir     where the chains go (default: a new directory under $TMPDIR
//             or /tmp, removed at the end)
//   --cold    the chains' pages dropped from the page cache before every
//             timed way of the restore cases (both then read the disk)
//   --case    one case only
//   --quick   16 MiB, one repetition
#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/infobytes.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltainfo.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/restorer.h"

namespace {

namespace fs = std::filesystem;
using deltachain::SDeltaChain;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The directory the program made for its chains (removed at the end, also
// on a failure); empty with --dir.
std::string g_sOwnDir;

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_delta: %s\n", sWhat.c_str());
    if (!g_sOwnDir.empty()) {
        std::error_code ec;
        fs::remove_all(g_sOwnDir, ec);
    }
    std::exit(1);
}

constexpr size_t kBlock = 4096;        // the chains' block size
constexpr size_t kPiece = 16384;       // plain bytes per deflated block
constexpr size_t kInfoFeed = 16384;    // info bytes per Feed call
constexpr int kRead = kRestoreChunk;   // bytes per restore read and per read(2)

uint32_t Next(uint32_t& x)
{
    x = x * 1103515245u + 12345u;
    return x >> 8;
}

// n bytes of word-like text (compresses about as file lists and documents
// do), the same for the same seed.
Bytes TextBytes(size_t n, uint32_t nSeed)
{
    static const char* const kWords[] = {"backup", "set", "file", "client", "delta", "block", "stored",
                                         "restore", "the", "of", "and", "generation", "master", "chain",
                                         "account", "location", "data", "header", "entry", "info", "stream",
                                         "archive", "piece", "report", "users/", "documents/", ".txt",
                                         "2026-12-18", "ok", "error", "size", "time"};
    constexpr size_t nWords = sizeof(kWords) / sizeof(kWords[0]);
    Bytes out;
    out.reserve(n + 32);
    uint32_t x = nSeed * 2654435761u + 1;
    while (out.size() < n) {
        const uint32_t r = Next(x);
        const char* pszWord = kWords[r % nWords];
        out.insert(out.end(), pszWord, pszWord + std::strlen(pszWord));
        if ((r >> 12) % 7 == 0) {
            const std::string sNumber = std::to_string(r % 100000);
            out.insert(out.end(), sNumber.begin(), sNumber.end());
        }
        out.push_back((r >> 16) % 12 == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

// The next generation: about one block in fifty gets 64 new bytes.
void Mutate(Bytes& plain, uint32_t nSeed)
{
    uint32_t x = nSeed * 2246822519u + 7;
    for (size_t nAt = 0; nAt + kBlock <= plain.size(); nAt += kBlock) {
        if (Next(x) % 50 != 0)
            continue;
        const size_t nOffset = nAt + Next(x) % (kBlock - 64);
        for (size_t i = 0; i < 64; ++i)
            plain[nOffset + i] = static_cast<unsigned char>(Next(x));
    }
}

uint32_t GetLE32(const unsigned char* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A piece deflated by zlib (level 6): one stored block of the compressed
// chain.
Bytes Deflate(const unsigned char* p, size_t n)
{
    uLongf nDeflated = compressBound(static_cast<uLong>(n));
    Bytes out(nDeflated);
    if (compress2(out.data(), &nDeflated, p, static_cast<uLong>(n), 6) != Z_OK)
        Die("compress2 failed");
    out.resize(nDeflated);
    return out;
}

// Inflates one stored block of the compressed chain into pOut (kPiece
// bytes); the inflated length.
size_t Inflate(const unsigned char* p, size_t n, unsigned char* pOut)
{
    uLongf nOut = kPiece;
    if (uncompress(pOut, &nOut, p, static_cast<uLong>(n)) != Z_OK)
        Die("a block does not inflate");
    return nOut;
}

// A client stream (type 2) is the header, the signature and the ACL (the
// prefix), then per block its type, its cipher type, its length (4 bytes,
// little-endian) and its stored bytes.
constexpr size_t kBlockHead = 6;

// Takes the n stream bytes at p that follow those taken before: skips what
// is left of the prefix (nToSkip), then hands every whole block to
// pfnBlock.  Returns the bytes taken; the rest must be offered again with
// what follows.
size_t TakeBlocks(const unsigned char* p, size_t n, uint64_t& nToSkip,
                  const std::function<void(const unsigned char*, size_t)>& pfnBlock)
{
    size_t nAt = static_cast<size_t>(std::min<uint64_t>(nToSkip, n));
    nToSkip -= nAt;
    while (n - nAt >= kBlockHead) {
        const size_t nLength = GetLE32(p + nAt + 2);
        if (n - nAt < kBlockHead + nLength)
            break;
        pfnBlock(p + nAt + kBlockHead, nLength);
        nAt += kBlockHead + nLength;
    }
    return nAt;
}

// The generations of the plain chain: the master's text and each delta.
std::vector<Bytes> PlainGenerations(size_t nBytes, unsigned nDeltas)
{
    std::vector<Bytes> v{TextBytes(nBytes, 1)};
    for (unsigned g = 1; g <= nDeltas; ++g) {
        v.push_back(v.back());
        Mutate(v.back(), g);
    }
    return v;
}

// The compressed chain: the plain generations cut into kPiece pieces, each
// stored as one deflated block; a delta stores the pieces that changed and
// names the previous generation's entry for every other one.  vNewest gets
// the newest generation's blocks in entry order.
SDeltaChain CompressedChain(size_t nBytes, unsigned nDeltas, int64_t nFileId, std::vector<Bytes>& vNewest)
{
    const deltachain::SChainOptions o;
    SDeltaChain chain;
    chain.ids = {1, 1, 1, 1, 1, nFileId};
    Bytes plain = TextBytes(nBytes, 1), before;
    vNewest.clear();
    for (unsigned g = 0; g <= nDeltas; ++g) {
        if (g > 0) {
            before = plain;
            Mutate(plain, g);
        }
        deltachain::SChainFile f;
        f.generation = o.firstGeneration + g;
        f.master = g == 0;
        f.previous = g == 0 ? 0 : f.generation - 1;
        f.iv = o.iv;
        f.backupTime = o.firstBackupTime + int64_t{g} * 86400;
        f.previousBackupTime = g == 0 ? 0 : f.backupTime - 86400;
        for (size_t i = 0, nAt = 0; nAt < plain.size(); ++i, nAt += kPiece) {
            const size_t n = std::min(kPiece, plain.size() - nAt);
            if (g > 0 && std::memcmp(before.data() + nAt, plain.data() + nAt, n) == 0) {
                f.entries.push_back(static_cast<int64_t>(i));
                continue;
            }
            Bytes block = Deflate(plain.data() + nAt, n);
            if (vNewest.size() <= i)
                vNewest.resize(i + 1);
            vNewest[i] = block;
            f.entries.push_back(~static_cast<int64_t>(f.blocks.size()));
            f.blocks.push_back(deltachain::SChainBlock{std::move(block), 0});
        }
        for (const Bytes& b : vNewest)
            f.fileSize += b.size();
        chain.files.push_back(std::move(f));
    }
    return chain;
}

// A storage location below sDir and the chains written on it.
class CStore {
public:
    explicit CStore(const std::string& sDir) : m_sRoot(sDir + "/loc1")
    {
        fs::create_directories(m_sRoot + "/data");
        m_PathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, m_sRoot, 100000000, 1LL << 50, 0, 0, 0, 0, 0), {});
    }

    // Writes the chain of the plain generations as stored file nFileId; the
    // key of its newest generation.
    StoredFileKey Write(const std::vector<Bytes>& vGenerations, int64_t nFileId)
    {
        deltachain::SChainOptions options;
        options.blockSize = kBlock;
        options.ids = {1, 1, 1, 1, 1, nFileId};
        return Write(deltachain::BuildChain(vGenerations, options));
    }

    StoredFileKey Write(const SDeltaChain& chain)
    {
        std::string sWhy;
        if (!deltachain::WriteChainUnderRoot(chain, m_PathManager, m_sRoot, sWhy))
            Die(sWhy);
        StoredFileKey key;
        key.nAccountId = chain.ids[0];
        key.nBoxId = chain.ids[1];
        key.nSetId = chain.ids[2];
        key.nApplicationId = chain.ids[3];
        key.nDirectoryId = chain.ids[4];
        key.nFileId = chain.ids[5];
        key.nGeneration = chain.files.back().generation;
        m_sMaster = m_sRoot + "/" + deltachain::GenerationPath(chain, m_PathManager, chain.files.front().generation);
        return key;
    }

    CBasicPathManager& PathManager() { return m_PathManager; }
    // The master file of the chain written last.
    const std::string& MasterPath() const { return m_sMaster; }

private:
    std::string m_sRoot;
    std::string m_sMaster;
    CPathManager m_PathManager;
};

// Restores the generation of key as a client stream in reads of kRead bytes
// into pBuffer + nFill (the buffer holds kRead bytes past nFill);
// pfnTake gets the filled length after every read and returns how many
// bytes stay in front of the buffer.  Returns the stream's length.
uint64_t Restore(CBasicPathManager& pathManager, const StoredFileKey& key, unsigned char* pBuffer,
                 const std::function<size_t(size_t nFilled)>& pfnTake)
{
    CDeltaRestorer restorer(&pathManager);
    CApiError err;
    if (!restorer.Open(key, kRestoreClientStream, err, nullptr, 0))
        Die("restore open: " + err.m_sText);
    uint64_t nTotal = 0;
    size_t nFill = 0;
    for (;;) {
        bool bEof = false;
        const int n = restorer.Read(pBuffer + nFill, kRead, bEof, err);
        if (n < 0)
            Die("restore read: " + err.m_sText);
        nTotal += static_cast<uint64_t>(n);
        nFill = pfnTake(nFill + static_cast<size_t>(n));
        if (bEof)
            break;
        if (n == 0)
            Die("a restore read returned nothing before the end");
    }
    restorer.Close();
    return nTotal;
}

// read(2) of nBytes from the file in reads of kRead bytes; at its end the
// file is read again from its start (the stream is a little longer than the
// master: every block comes with a 6-byte head).
void ReadFile(const std::string& sPath, uint64_t nBytes, unsigned char* pBuffer)
{
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Die("cannot open " + sPath);
    bool bRewound = false;
    while (nBytes > 0) {
        const ssize_t n = read(fd, pBuffer, static_cast<size_t>(std::min<uint64_t>(kRead, nBytes)));
        if (n < 0 || (n == 0 && bRewound))
            Die("cannot read " + sPath);
        bRewound = n == 0;
        if (bRewound && lseek(fd, 0, SEEK_SET) != 0)
            Die("cannot seek in " + sPath);
        nBytes -= static_cast<uint64_t>(n);
    }
    close(fd);
}

// With --cold: the stored files' pages are dropped from the page cache
// before every way (written back first; clean pages can be dropped without
// privileges), so that both ways read from the disk.
std::string g_sColdDir;

void DropCache()
{
    if (g_sColdDir.empty())
        return;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(g_sColdDir)) {
        if (!e.is_regular_file())
            continue;
        const int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Times the two ways nReps times (alternating which goes first); prints the
// medians and the median of the per-repetition ratios.
void Measure(const char* pszCase, const char* pszOurs, const char* pszReference, unsigned nReps, double fMiB,
             const std::function<void()>& pfnOurs, const std::function<void()>& pfnReference)
{
    std::vector<double> vOurs, vReference, vRatio;
    for (unsigned r = 0; r < nReps; ++r) {
        double fTimes[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const bool bOurs = (k == 0) == (r % 2 == 0);
            DropCache();
            const double t0 = Now();
            (bOurs ? pfnOurs : pfnReference)();
            fTimes[bOurs ? 0 : 1] = Now() - t0;
        }
        vOurs.push_back(fTimes[0]);
        vReference.push_back(fTimes[1]);
        vRatio.push_back(fTimes[0] / fTimes[1]);
    }
    const double fOurs = Median(vOurs), fReference = Median(vReference);
    std::printf("%-18s %-16s %8.1f ms %8.1f MiB/s | %-14s %8.1f ms %8.1f MiB/s | ratio %5.2f\n", pszCase, pszOurs,
                fOurs * 1e3, fMiB / fOurs, pszReference, fReference * 1e3, fMiB / fReference, Median(vRatio));
    std::fflush(stdout);
    NoteRatio(std::string(pszCase) + ", " + pszOurs, pszReference, Median(vRatio));
}

// The tables of a generated info with nEntries entries.
deltachain::SInfoTables InfoTables(int64_t nEntries)
{
    deltachain::SInfoTables t;
    uint32_t x = 12345;
    for (int64_t i = 0; i < nEntries; ++i) {
        if (i % 2 == 0) {
            t.entries.push_back(static_cast<int64_t>(Next(x) % static_cast<uint32_t>(nEntries)));
        } else {
            t.entries.push_back(~static_cast<int64_t>(t.sizes.size()));
            t.sizes.push_back(static_cast<int32_t>(1 + Next(x) % kBlock));
            t.types.push_back(0);
            t.checksums.push_back(Next(x) * 257u);
        }
    }
    return t;
}

uint64_t GetLE64(const unsigned char* p)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = n << 8 | p[i];
    return n;
}

void BenchInfoDecode(uint64_t nMiB, unsigned nReps)
{
    const int64_t nEntries = static_cast<int64_t>(nMiB) * 4096;
    const deltachain::SInfoTables tables = InfoTables(nEntries);
    const int64_t nBlocks = static_cast<int64_t>(tables.sizes.size());
    const Bytes info = deltachain::CompressedInfoBytes(tables);
    const uint64_t nBody = GetLE64(info.data());
    const uint64_t nCompressed = GetLE64(info.data() + 9);
    Bytes body(nBody);

    CReconstructInfo decoder;
    const auto decode = [&] {
        CApiError err;
        decoder.Reset();
        if (!decoder.BeginRead(true, nEntries, nBlocks, false, static_cast<int64_t>(info.size()), err))
            Die("BeginRead: " + err.m_sText);
        size_t nAt = 0;
        while (decoder.GetState() != CReconstructInfo::kIdle && nAt < info.size()) {
            const int64_t n = decoder.Feed(info.data() + nAt, static_cast<int64_t>(std::min(kInfoFeed, info.size() - nAt)), err);
            if (n < 0)
                Die("Feed: " + err.m_sText);
            nAt += static_cast<size_t>(n);
        }
        if (decoder.GetState() != CReconstructInfo::kIdle || decoder.m_nEntryCount != nEntries)
            Die("the info did not decode whole");
    };
    const auto bunzip = [&] {
        unsigned nOut = static_cast<unsigned>(nBody);
        const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(body.data()), &nOut,
                                                  const_cast<char*>(reinterpret_cast<const char*>(info.data() + 17)),
                                                  static_cast<unsigned>(nCompressed), 0, 0);
        if (rc != BZ_OK || nOut != nBody)
            Die("BZ2_bzBuffToBuffDecompress failed");
    };

    // The decoded tables are the generated ones.
    decode();
    CApiError err;
    for (int64_t i = 0; i < nEntries; i += 997) {
        int64_t nEntry = 0;
        if (!decoder.GetEntry(i, nEntry, err) || nEntry != tables.entries[static_cast<size_t>(i)])
            Die("entry " + std::to_string(i) + " decodes wrong");
    }
    for (int64_t n = 0; n < nBlocks; n += 997)
        if (decoder.m_Sizes.GetAt(n) != tables.sizes[static_cast<size_t>(n)] ||
            decoder.m_Checksums.GetAt(n) != tables.checksums[static_cast<size_t>(n)])
            Die("block " + std::to_string(n) + " decodes wrong");

    std::printf("info: %lld entries, %lld blocks, body %.1f MiB, bzip2 %.1f MiB\n", static_cast<long long>(nEntries),
                static_cast<long long>(nBlocks), static_cast<double>(nBody) / 1048576,
                static_cast<double>(nCompressed) / 1048576);
    Measure("info decode", "CReconstructInfo", "bzip2 alone", nReps, static_cast<double>(nBody) / 1048576, decode,
            bunzip);
}

void BenchRestore(CStore& store, uint64_t nMiB, unsigned nDeltas, unsigned nReps)
{
    StoredFileKey key;
    Bytes newest;
    {
        const std::vector<Bytes> vGenerations = PlainGenerations(nMiB << 20, nDeltas);
        key = store.Write(vGenerations, 1);
        newest = vGenerations.back();
    }
    std::vector<unsigned char> buffer(kRead);
    // The stream's blocks are the newest generation's bytes.
    Bytes stream;
    const uint64_t nStream = Restore(store.PathManager(), key, buffer.data(), [&](size_t n) {
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        return size_t{0};
    });
    const uint64_t nBlocks = (newest.size() + kBlock - 1) / kBlock;
    if (nStream < newest.size() + nBlocks * kBlockHead)
        Die("the restored stream is too short");
    uint64_t nToSkip = nStream - newest.size() - nBlocks * kBlockHead;
    size_t nAt = 0;
    const size_t nTaken = TakeBlocks(stream.data(), stream.size(), nToSkip, [&](const unsigned char* p, size_t n) {
        if (n > newest.size() - nAt || std::memcmp(p, newest.data() + nAt, n) != 0)
            Die("the restored stream differs from the newest generation at " + std::to_string(nAt));
        nAt += n;
    });
    if (nTaken != stream.size() || nAt != newest.size())
        Die("the restored stream does not hold the newest generation");
    stream = Bytes();
    newest = Bytes();

    std::printf("restore: generation %lld (master and %u deltas), stream %.1f MiB\n",
                static_cast<long long>(key.nGeneration), nDeltas, static_cast<double>(nStream) / 1048576);
    Measure("restore (type 2)", "CDeltaRestorer", "read(2) master", nReps, static_cast<double>(nStream) / 1048576,
            [&] { Restore(store.PathManager(), key, buffer.data(), [](size_t) { return size_t{0}; }); },
            [&] { ReadFile(store.MasterPath(), nStream, buffer.data()); });
}

void BenchRestoreInflate(CStore& store, uint64_t nMiB, unsigned nDeltas, unsigned nReps)
{
    std::vector<Bytes> vNewest;
    const StoredFileKey key = store.Write(CompressedChain(nMiB << 20, nDeltas, 2, vNewest));
    uint64_t nDeflated = 0;
    for (const Bytes& b : vNewest)
        nDeflated += b.size();
    std::vector<unsigned char> stage(8 * kRead);
    uint64_t nPrefix = 0;
    {
        const uint64_t nStream = Restore(store.PathManager(), key, stage.data(), [](size_t) { return size_t{0}; });
        const uint64_t nBlocks = nDeflated + vNewest.size() * kBlockHead;
        if (nStream < nBlocks)
            Die("the restored stream is too short");
        nPrefix = nStream - nBlocks;
    }
    std::vector<unsigned char> out(kPiece);
    // Restores and inflates every block as soon as it is whole; the bytes
    // inflated.
    const auto restoreInflate = [&] {
        uint64_t nInflated = 0, nToSkip = nPrefix;
        const auto inflate = [&](const unsigned char* p, size_t n) { nInflated += Inflate(p, n, out.data()); };
        Restore(store.PathManager(), key, stage.data(), [&](size_t nFilled) {
            const size_t nTaken = TakeBlocks(stage.data(), nFilled, nToSkip, inflate);
            std::memmove(stage.data(), stage.data() + nTaken, nFilled - nTaken);
            return nFilled - nTaken;
        });
        return nInflated;
    };
    const auto inflateAlone = [&] {
        uint64_t nInflated = 0;
        for (const Bytes& b : vNewest)
            nInflated += Inflate(b.data(), b.size(), out.data());
        return nInflated;
    };
    const uint64_t nPlain = inflateAlone();
    if (nPlain != nMiB << 20 || restoreInflate() != nPlain)
        Die("restore + inflate yields another length");

    std::printf("restore + inflate: generation %lld, %zu deflated blocks of %.1f MiB, inflated %.1f MiB\n",
                static_cast<long long>(key.nGeneration), vNewest.size(), static_cast<double>(nDeflated) / 1048576,
                static_cast<double>(nPlain) / 1048576);
    Measure("restore + inflate", "restore+zlib", "zlib alone", nReps, static_cast<double>(nPlain) / 1048576,
            [&] { restoreInflate(); }, [&] { inflateAlone(); });
}

}  // namespace

int main(int argc, char** argv)
{
    const char* pszMiB = std::getenv("QV_BENCH_DELTA_MIB");
    CBenchOptions common{pszMiB && *pszMiB ? std::max(1ull, std::strtoull(pszMiB, nullptr, 10)) : 256, 3, 16};
    unsigned nDeltas = 3;
    std::string sDir;
    bool bCold = false;
    std::string sCase;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--deltas" && i + 1 < argc) {
            nDeltas = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--case" && i + 1 < argc) {
            sCase = argv[++i];
        } else if (arg == "--cold") {
            bCold = true;
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr, "usage: bench_delta [--mib N] [--deltas N] [--reps N] [--dir DIR] [--cold] [--case info|restore|inflate]\n"
                         "                   [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;

    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/bench_delta_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Die("cannot make a directory under " + sTemplate);
        sDir = sTemplate;
        g_sOwnDir = sDir;
    }
    std::printf("bench_delta: master %llu MiB, %u deltas, median of %u, %s page cache, in %s\n",
                static_cast<unsigned long long>(common.nMiB), nDeltas, common.nReps, bCold ? "cold" : "warm",
                sDir.c_str());
    {
        if (sCase.empty() || sCase == "info")
            BenchInfoDecode(common.nMiB, common.nReps);
        CStore store(sDir);
        if (bCold)
            g_sColdDir = sDir;
        if (sCase.empty() || sCase == "restore")
            BenchRestore(store, common.nMiB, nDeltas, common.nReps);
        if (sCase.empty() || sCase == "inflate")
            BenchRestoreInflate(store, common.nMiB, nDeltas, common.nReps);
    }
    if (!g_sOwnDir.empty()) {
        std::error_code ec;
        fs::remove_all(g_sOwnDir, ec);
    }
    PrintRatioLines();
    return 0;
}
