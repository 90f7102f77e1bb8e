// A process that replaces generations of stored files across three
// locations is killed at random moments; a fresh manager over the same
// locations then reads every file whole: the generation last committed or
// the one in flight, never a torn or a missing file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/tempdir.h"
#include "writerfixture.h"

namespace writerkilltest {

constexpr int kFiles = 6;
constexpr int kRounds = 4;
// Commits a round reports before the kill may fall.
constexpr uint64_t kCommitsBeforeKill = 12;

std::string FilePath(int nFile)
{
    return std::string(nFile < kFiles / 2 ? "data/k/a/f" : "data/k/b/f") + std::to_string(nFile);
}

uint64_t Fnv1a(const std::string& s)
{
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// Generation nGen of file nFile: "<file> <generation> <length>\n", a payload
// of that length from a generator seeded by both, and the FNV-1a hash of all
// before it as 16 hexadecimal digits.
std::string Generation(int nFile, uint32_t nGen)
{
    std::mt19937 random(static_cast<uint32_t>(nFile) * 7919u + nGen);
    const size_t nLength = 1 + random() % (48 * 1024);
    std::string s = std::to_string(nFile) + " " + std::to_string(nGen) + " " + std::to_string(nLength) + "\n";
    for (size_t i = 0; i < nLength; ++i)
        s.push_back(static_cast<char>('a' + random() % 26));
    char szHash[17];
    snprintf(szHash, sizeof(szHash), "%016llx", static_cast<unsigned long long>(Fnv1a(s)));
    return s + szHash;
}

// The generation a content is, or -1 when it is no whole generation of the
// file.
int64_t WholeGeneration(int nFile, const std::string& sContent)
{
    int nReadFile = -1;
    unsigned long nGen = 0;
    if (sscanf(sContent.c_str(), "%d %lu", &nReadFile, &nGen) != 2 || nReadFile != nFile)
        return -1;
    return Generation(nFile, static_cast<uint32_t>(nGen)) == sContent ? static_cast<int64_t>(nGen) : -1;
}

class WriterKillTest : public ::testing::Test, protected CTestDir {
protected:
    WriterKillTest() : CTestDir("qvwriterkill_") {}

    std::string Root(int64_t nId) const { return Path("loc" + std::to_string(nId)); }

    // Locations 1 to 3 in groups 0 to 2, loaded from nothing but their roots.
    void Load(extendfs::CExtendFSManager& manager)
    {
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : {2, 3})
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 1000000, 1LL << 40, 0, 0, 0, 0, nId - 1));
        manager.SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), vList);
    }

    // Writes generation nGen of the file towards the location of group
    // nGroup (or beside its parent), in pieces.
    static bool Commit(extendfs::CExtendFSManager& manager, int nFile, uint32_t nGen, long nGroup, bool bKeep)
    {
        const std::string sContent = Generation(nFile, nGen);
        std::string sTemp;
        CApiError err;
        CStoredFileWriter* pWriter =
            manager.CreateFile(FilePath(nFile).c_str(), true, err, nGroup, sTemp, nullptr, bKeep);
        if (!pWriter)
            return false;
        bool bOk = true;
        for (size_t n = 0; bOk && n < sContent.size(); n += 4096)
            bOk = pWriter->Write(sContent.data() + n, static_cast<int32_t>(std::min<size_t>(4096, sContent.size() - n)),
                                 err);
        CSimpleErrorHolder holder;
        bOk = bOk && pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder);
        delete pWriter;
        return bOk;
    }

    // The child: replaces generations until it is killed, telling the parent
    // each committed one (file, generation) through the pipe.
    [[noreturn]] void Replace(int fdOut, const std::vector<uint32_t>& vStart, uint32_t nSeed)
    {
        extendfs::CExtendFSManager manager;
        Load(manager);
        std::vector<uint32_t> vGen = vStart;
        std::mt19937 random(nSeed);
        for (;;) {
            const int nFile = static_cast<int>(random() % kFiles);
            const uint32_t nGen = vGen[nFile] + 1;
            const bool bKeep = random() % 5 == 0;
            if (!Commit(manager, nFile, nGen, static_cast<long>(random() % 3), bKeep))
                _exit(2);
            vGen[nFile] = nGen;
            const uint32_t record[2] = {static_cast<uint32_t>(nFile), nGen};
            if (write(fdOut, record, sizeof(record)) != static_cast<ssize_t>(sizeof(record)))
                _exit(3);
        }
    }
};

}  // namespace writerkilltest

using namespace writerkilltest;

TEST_F(WriterKillTest, KilledReplacementsLeaveWholeGenerations)
{
    ASSERT_TRUE(IsCreated());
    // Managers loaded from roots alone start at zero usage: their negative
    // totals are no news here.
    struct SinkGuard {
        extendfs::UsageEventSink pfnOld = extendfs::SetUsageEventSink([](const CApiError&, const char*) {});
        ~SinkGuard() { extendfs::SetUsageEventSink(pfnOld); }
    } sink;
    for (int64_t nId : {1, 2, 3})
        std::filesystem::create_directories(Root(nId) + "/data/k");
    // data/k/a beside its parent on location 1, data/k/b linked to location 2.
    std::filesystem::create_directories(Root(1) + "/data/k/a");
    std::filesystem::create_directories(Root(2) + "/data/k/b");
    {
        extendfs::CExtendFSManager manager;
        Load(manager);
        extendfs::CLinkFile link;
        link.SetTargetPath(Root(2));
        link.SetLocationId(2);
        CApiError err;
        CApiError findErr;
        ASSERT_TRUE(link.Write((Root(1) + "/data/k/b.lnk").c_str(), *manager.FindLocation(1, findErr), err))
            << err.m_sText;
        for (int nFile = 0; nFile < kFiles; ++nFile)
            ASSERT_TRUE(Commit(manager, nFile, 0, 0, true)) << nFile;
    }

    std::vector<uint32_t> vSeen(kFiles, 0);
    std::mt19937 random(12345);
    uint64_t nCommits = 0;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Replace(fds[1], vSeen, 1000u + static_cast<uint32_t>(nRound));
        }
        close(fds[1]);
        // What the child reported committed: the least each file must show.
        std::vector<uint32_t> vCommitted = vSeen;
        uint32_t record[2];
        int nBadRecords = 0;
        auto takeRecord = [&]() {
            if (read(fds[0], record, sizeof(record)) != static_cast<ssize_t>(sizeof(record)))
                return false;
            if (record[0] < static_cast<uint32_t>(kFiles))
                vCommitted[record[0]] = record[1];
            else
                ++nBadRecords;
            ++nCommits;
            return true;
        };
        // The kill falls at a random moment after the round's first
        // commits, however slowly a loaded machine lets the child work.
        const uint64_t nRoundStart = nCommits;
        while (nCommits - nRoundStart < kCommitsBeforeKill && takeRecord()) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        kill(pid, SIGKILL);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL)
            << "the child stopped by itself: a commit failed (status " << nStatus << ")";
        while (takeRecord()) {
        }
        close(fds[0]);
        ASSERT_EQ(nBadRecords, 0) << "the child reported a file it does not write";

        extendfs::CExtendFSManager manager;
        Load(manager);
        for (int nFile = 0; nFile < kFiles; ++nFile) {
            std::string sContent;
            CApiError err;
            ASSERT_TRUE(writertest::ReadStored(manager, FilePath(nFile), sContent, err))
                << "round " << nRound << ", " << FilePath(nFile) << ": " << err.m_sText;
            const int64_t nGen = WholeGeneration(nFile, sContent);
            ASSERT_GE(nGen, 0) << "round " << nRound << ", " << FilePath(nFile) << " is torn ("
                               << sContent.size() << " bytes)";
            // The last committed generation, or the one after it in flight.
            EXPECT_GE(nGen, static_cast<int64_t>(vCommitted[nFile])) << "round " << nRound << ", file " << nFile;
            EXPECT_LE(nGen, static_cast<int64_t>(vCommitted[nFile]) + 1) << "round " << nRound << ", file " << nFile;
            vSeen[nFile] = static_cast<uint32_t>(nGen);
        }
    }
    EXPECT_GT(nCommits, static_cast<uint64_t>(kRounds * 10)) << "the child committed too little to tell";
    std::printf("%llu generations committed over %d rounds\n", static_cast<unsigned long long>(nCommits), kRounds);
}
