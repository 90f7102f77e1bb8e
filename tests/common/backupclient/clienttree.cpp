/*
 * Fills a directory with a seeded mix of files, changes part of them, and lists or reads what is
 * there. MakeTree comes first; ChangeTree scans the tree it left, picks files by their place in
 * the sorted listing and reports paths in the same relative form as ScanTree. Names, sizes and
 * contents come from seeded generators, so an added or removed draw shifts what is drawn after it.
 * A failed write returns false with a reason, while filesystem calls made without an error code
 * throw.
 */
#include "clienttree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/filetree.h"
#include "common/testrandom.h"

namespace backupclient {

namespace fs = std::filesystem;

namespace {

// Names with two-byte, three-byte and four-byte (outside the basic plane)
// characters.
const char* const kNameParts[] = {"plain", "r\xC3\xA9sum\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
                                  "\xF0\x9F\x93\x81", "na\xC3\xAFve \xF0\x9D\x84\x9E"};

std::string PartName(CTestMt19937& gen) { return kNameParts[gen() % std::size(kNameParts)]; }

bool WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes, std::string& sWhy)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        sWhy = "cannot write " + path.string();
        return false;
    }
    return true;
}

// Half text that compresses, half random bytes.
std::vector<unsigned char> Content(CTestMt19937& gen, size_t nSize)
{
    std::vector<unsigned char> bytes(nSize);
    // One draw decides for the whole buffer, so a file is either all text or all random. The text
    // is picked at random from the 20 characters of the sentence, line end included and closing
    // zero not.
    const bool bText = gen() % 2 == 0;
    for (auto& b : bytes)
        b = bText ? static_cast<unsigned char>("the quick brown fox\n"[gen() % 20]) : static_cast<unsigned char>(gen());
    return bytes;
}

bool WriteLarge(const fs::path& path, uint64_t nBytes, unsigned nSeed, std::string& sWhy)
{
    CTestMt19937 gen(nSeed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> chunk(1 << 20);
    for (uint64_t nDone = 0; nDone < nBytes;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), nBytes - nDone));
        // Runs of text and of random bytes, 64 KiB each.
        for (size_t i = 0; i < n; ++i) {
            // The kind follows from the offset in the file, not in the chunk, so the pattern runs
            // on across chunks: window 0 is random, 1 and 2 are text, 3 is random again. The
            // second chunk starts at window 16, and 16 % 3 = 1 makes it text.
            const bool bText = ((nDone + i) >> 16) % 3 != 0;
            chunk[i] = bText ? static_cast<unsigned char>("lorem ipsum dolor sit amet\n"[gen() % 27])
                             : static_cast<unsigned char>(gen());
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        nDone += n;
    }
    if (!out) {
        sWhy = "cannot write " + path.string();
        return false;
    }
    return true;
}

// path lies below root (the tree's own entries): a lexical step, without
// resolving each component as fs::relative does.
std::string Relative(const fs::path& root, const fs::path& path)
{
    return path.lexically_relative(root).generic_string();
}

}  // namespace

uint64_t LargeFileBytesSetting(uint64_t nDefault)
{
    const char* psz = std::getenv("QV_BACKUP_LARGE_MIB");
    if (psz == nullptr || *psz == '\0')
        return nDefault;
    // atoll gives 0 for text that is no number, which falls back to nDefault as zero and negative
    // values do; 3 gives 3 << 20 = 3145728 bytes.
    const long long n = std::atoll(psz);
    return n >= 1 ? static_cast<uint64_t>(n) << 20 : nDefault;
}

bool MakeTree(const std::string& sRoot, const STreeShape& shape, std::string& sWhy)
{
    CTestMt19937 gen(shape.nSeed);
    const fs::path root(sRoot);
    std::error_code ec;
    fs::create_directories(root, ec);
    // Directories of two levels, about 50 files each.
    std::vector<fs::path> dirs;
    // 2000 files give 40 directories, numbered s0 to s39 below d0 to d4. At least one is needed
    // because dirs.size() is a divisor below.
    const size_t nDirs = std::max<size_t>(1, shape.nSmallFiles / 50);
    for (size_t d = 0; d < nDirs; ++d) {
        fs::path dir = root / ("d" + std::to_string(d / 8) + " " + PartName(gen)) /
                       ("s" + std::to_string(d) + "_" + PartName(gen));
        fs::create_directories(dir, ec);
        dirs.push_back(dir);
    }
    for (size_t i = 0; i < shape.nSmallFiles; ++i) {
        const fs::path path = dirs[i % dirs.size()] / ("f" + std::to_string(i) + "_" + PartName(gen) + ".txt");
        // Sizes run from 1 to nSmallMax, so this loop makes no empty file; nSmallMax itself must
        // not be 0 here.
        if (!WriteBytes(path, Content(gen, 1 + gen() % shape.nSmallMax), sWhy))
            return false;
    }
    for (size_t i = 0; i < shape.nEmptyFiles; ++i)
        if (!WriteBytes(dirs[(i * 7) % dirs.size()] / ("empty" + std::to_string(i) + "_" + PartName(gen)), {}, sWhy))
            return false;
    fs::path deep = root / "deep";
    for (size_t level = 1; level <= shape.nDepth; ++level)
        deep /= "l" + std::to_string(level) + (level % 10 == 0 ? "_\xF0\x9F\x8C\xB2" : "");
    fs::create_directories(deep, ec);
    // ec holds the result of the last call alone, here the deep chain; a directory that failed
    // earlier shows when a file in it cannot be opened.
    if (ec) {
        sWhy = "cannot make " + deep.string() + ": " + ec.message();
        return false;
    }
    if (!WriteBytes(deep / "bottom.txt", Content(gen, 777), sWhy) || !WriteBytes(deep / "bottom-empty", {}, sWhy))
        return false;
    fs::create_directories(root / "large", ec);
    // Each large file has its own generator, seeded 100, 101 and so on for nSeed 1, so its bytes
    // do not depend on the draws made for the small files.
    for (size_t i = 0; i < shape.nLargeFiles; ++i)
        if (!WriteLarge(root / "large" / ("big" + std::to_string(i) + "_\xE5\xA4\xA7.bin"), shape.nLargeBytes,
                        shape.nSeed * 100 + static_cast<unsigned>(i), sWhy))
            return false;
    return true;
}

bool ChangeTree(const std::string& sRoot, unsigned nSeed, STreeChange& change, std::string& sWhy)
{
    CTestMt19937 gen(nSeed);
    const fs::path root(sRoot);
    // Scanned before anything changes, so the files added at the end are not picked themselves;
    // the sorting makes the picks independent of the order in which directories are listed.
    std::vector<STreeEntry> entries = ScanTree(sRoot);
    size_t nFile = 0;
    for (const STreeEntry& entry : entries) {
        if (entry.bDirectory)
            continue;
        const fs::path path = root / fs::u8path(entry.sPath);
        const bool bLarge = entry.nSize > (1 << 20);
        // Large files count too. The remainders cannot meet: files 7, 37, 67 are deleted and 3,
        // 23, 43 changed, and a number ending in 7 does not end in 3.
        ++nFile;
        if (bLarge) {
            // One block in the middle rewritten in place.
            std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
            // A large file has more than 1 MiB, so 5000 bytes from its middle stop well before its
            // end and the size stays as it was.
            io.seekp(static_cast<std::streamoff>(entry.nSize / 2));
            const std::vector<unsigned char> patch = Content(gen, 5000);
            io.write(reinterpret_cast<const char*>(patch.data()), static_cast<std::streamsize>(patch.size()));
            change.changed.push_back(entry.sPath);
        } else if (nFile % 30 == 7) {
            fs::remove(path);
            change.deleted.push_back(entry.sPath);
        } else if (nFile % 20 == 3) {
            std::vector<unsigned char> bytes;
            if (!ReadWholeFile(path.string(), bytes)) {
                sWhy = "cannot read " + path.string();
                return false;
            }
            switch (gen() % 4) {
            case 0: {
                const std::vector<unsigned char> more = Content(gen, 1 + gen() % 3000);
                bytes.insert(bytes.end(), more.begin(), more.end());
                break;
            }
            case 1:
                bytes.resize(bytes.size() / 2);
                break;
            case 2:
                bytes.clear();
                break;
            default:
                // The index needs at least one byte. An empty file gets 'x' (0x78), which the flip
                // turns into 0x2D, so it ends up one byte long.
                if (bytes.empty())
                    bytes.push_back('x');
                bytes[gen() % bytes.size()] ^= 0x55;
                break;
            }
            if (!WriteBytes(path, bytes, sWhy))
                return false;
            change.changed.push_back(entry.sPath);
        }
    }
    std::error_code ec;
    const fs::path fresh = root / ("new " + PartName(gen));
    fs::create_directories(fresh, ec);
    for (size_t i = 0; i < 40; ++i) {
        const fs::path path = (i % 2 == 0 ? fresh : root / "deep") / ("added" + std::to_string(i) + "_" + PartName(gen));
        if (!WriteBytes(path, Content(gen, gen() % 4000), sWhy))
            return false;
        change.added.push_back(Relative(root, path));
    }
    return true;
}

std::vector<STreeEntry> ScanTree(const std::string& sRoot)
{
    std::vector<STreeEntry> entries;
    const fs::path root(sRoot);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        STreeEntry entry;
        entry.sPath = Relative(root, e.path());
        entry.bDirectory = e.is_directory();
        if (!entry.bDirectory && !e.is_regular_file())
            continue;
        if (!entry.bDirectory)
            entry.nSize = e.file_size();
        entry.nModifyTime = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::file_clock::to_sys(e.last_write_time()).time_since_epoch())
                                .count();
        entries.push_back(std::move(entry));
    }
    // Plain byte order: a directory's path is a prefix of its contents' paths and so sorts first,
    // but not always right before them, as "a b" comes between "a" and "a/x".
    std::sort(entries.begin(), entries.end(),
              [](const STreeEntry& a, const STreeEntry& b) { return a.sPath < b.sPath; });
    return entries;
}

bool ReadWholeFile(const std::string& sPath, std::vector<unsigned char>& bytes)
{
    // One open, one fstat and one read for a small file: the client reads
    // every file of a tree this way.
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bytes.clear();
    if (bOk) {
        // The size is a hint: a file that grows meanwhile is read to its end.
        bytes.resize(static_cast<size_t>(st.st_size) + 1);
        // The buffer has one byte more than the size: a file of 100 bytes fills 100 of 101, and
        // the next read, still with room, returns 0 for the end. Without room, a read of length 0
        // would look like the end too.
        size_t nHave = 0;
        for (;;) {
            if (nHave == bytes.size())
                bytes.resize(bytes.size() * 2);
            const ssize_t n = read(fd, bytes.data() + nHave, bytes.size() - nHave);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                bOk = false;
            if (n <= 0)
                break;
            nHave += static_cast<size_t>(n);
        }
        // A failed read leaves bytes empty; a failed open returns earlier and leaves bytes as they
        // were.
        bytes.resize(bOk ? nHave : 0);
    }
    close(fd);
    return bOk;
}

}  // namespace backupclient
