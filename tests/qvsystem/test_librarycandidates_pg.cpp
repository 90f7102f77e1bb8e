// Library candidates from a real backup, through the server started as
// scripts/run.sh starts it: a client offers every file it sends as a
// candidate, and the server records in private_files only those of at least
// its minimum size (setting 94, 32 KiB by default), with the generation's
// ids, size, backup time and the two signatures the request carried.  Each
// offered file is stored without its trailer: every generation reads back
// byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "roundtripfixture.h"

namespace librarycandidates_pg {

using namespace backupclient;
using roundtrip_pg::kRoundTripAccount;
using roundtrip_pg::kRoundTripBox;
using roundtrip_pg::kRoundTripSet;

namespace fs = std::filesystem;

// The server's built-in minimum: 32 KiB.
constexpr uint64_t kMinimum = 32 * 1024;

class LibraryCandidateRoundTrip : public roundtrip_pg::RoundTripFixture {
protected:
    static std::array<unsigned char, 32> ClientKey()
    {
        return PatternKey(0x3C, 13);
    }

    // A file of that size whose bytes depend on the seed.
    static void WriteFile(const std::string& sPath, uint64_t nSize, unsigned nSeed)
    {
        Bytes bytes(nSize);
        uint32_t x = 2463534242u ^ nSeed;
        for (unsigned char& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<unsigned char>(x);
        }
        std::ofstream out(sPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(LibraryCandidateRoundTrip, FilesOfTheMinimumSizeAndAboveGetTheirPrivateFilesRowsAndAllReadBack)
{
    const std::string sTree = Path("tree");
    fs::create_directories(sTree + "/sub");
    // Size by name: below the minimum (far and by one byte), at it, above
    // it, and one above it in a subdirectory.
    const std::map<std::string, uint64_t> sizes = {
        {"small.bin", 100},       {"below.bin", kMinimum - 1}, {"exact.bin", kMinimum},
        {"large.bin", 300000},    {"sub/deep.bin", kMinimum + 1},
    };
    unsigned nSeed = 1;
    for (const auto& [sPath, nSize] : sizes)
        WriteFile(sTree + "/" + sPath, nSize, nSeed++);

    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeZlib);
    tree.SetLibraryCandidates(0);   // every file: the server's minimum decides
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult result;
    Session(tree, nTime, result);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result.nCandidates, sizes.size());

    // The rows the private library thread writes, in file id order.
    std::string sExpected;
    for (const auto& [sPath, sent] : tree.Files()) {
        if (sizes.at(sPath) < kMinimum)
            continue;
        Bytes contents;
        ASSERT_TRUE(ReadWholeFile(sTree + "/" + sPath, contents)) << sPath;
        const auto first = FirstSignature(contents);
        const auto full = FullSignature(contents);
        sExpected += (sExpected.empty() ? "" : "\n") + std::to_string(kRoundTripAccount) + "|" +
                     std::to_string(kRoundTripBox) + "|" + std::to_string(kRoundTripSet) + "|" +
                     std::to_string(CTreeBackup::kApplicationId) + "|" + std::to_string(sent.nDirectoryId) + "|" +
                     std::to_string(sent.nFileId) + "|" + std::to_string(sent.generations.back()) + "|" +
                     std::to_string(sizes.at(sPath)) + "|" + std::to_string(nTime) + "|" +
                     ToHex(first.data(), first.size()) + "|" + ToHex(full.data(), full.size());
    }
    const std::string sRows =
        "SELECT account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id, file_size::bigint, backup_time, "
        "encode(first_sig, 'hex'), encode(full_sig, 'hex') FROM private_files ORDER BY file_id";
    EXPECT_TRUE(QueryBecomes(sRows, sExpected, std::chrono::seconds(60))) << Query(sRows);
    // Nothing of the smaller files comes later.
    EXPECT_EQ(Query("SELECT count(*) FROM private_files"), "3");

    // With the server stopped: each offered file is stored without its
    // trailer.
    StopServer();
    ExpectNewestGenerationsRestore(tree, sTree, Path("restored"));
}

}  // namespace librarycandidates_pg
