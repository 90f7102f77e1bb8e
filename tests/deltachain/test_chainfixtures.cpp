// The committed byte fixtures are what the generator writes for their
// chains: a change to the generator's layout shows here, and the fixtures
// stay valid inputs for readers of the stored format.  With
// QV_DELTACHAIN_WRITE_FIXTURES=1 in the environment the test writes them
// afresh into the source tree instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/tempdir.h"

namespace chainfixtures_test {

using namespace deltachain;

const std::vector<Bytes>& FixturePlain()
{
    // Blocks of 8: the delta shares entries 0 and 2 (entry 0 twice), stores
    // "xxxxxxx " once as block 0 with block 1 an empty redirect to entry 1
    // for its copy, and a short last block 2.
    static const std::vector<Bytes> plain{FromText("aaaaaaa bbbbbbb ccccccc ddddddd "),
                                          FromText("aaaaaaa xxxxxxx ccccccc aaaaaaa xxxxxxx end")};
    return plain;
}

// Version 23 (compressed info) with an ACL and signatures, or version 12
// (raw info, 8-bit name).
SDeltaChain FixtureChain(int nVersion)
{
    SChainOptions o;
    o.blockSize = 8;
    o.version = nVersion;
    o.name = "notes.txt";
    o.redirects = true;
    if (nVersion == 23) {
        o.acl = FromText("acl:rw");
        o.signatures = true;
    }
    return BuildChain(FixturePlain(), o);
}

std::string FixturePath(const std::string& sName)
{
    return std::string(buildpaths::SourceDir()) + "/tests/deltachain/fixtures/" + sName;
}

TEST(ChainFixtures, CommittedBytesAreTheGeneratorsAndRestore)
{
    const bool bWrite = std::getenv("QV_DELTACHAIN_WRITE_FIXTURES") != nullptr;
    struct Case {
        int nVersion;
        const char* pszMaster;
        const char* pszDelta;
    } cases[] = {{23, "master_v23.bin", "delta_v23.bin"}, {12, "master_v12_raw.bin", "delta_v12_raw.bin"}};
    for (const Case& c : cases) {
        const SDeltaChain chain = FixtureChain(c.nVersion);
        std::map<int64_t, Bytes> images;
        const char* names[] = {c.pszMaster, c.pszDelta};
        for (size_t g = 0; g < 2; ++g) {
            const Bytes b = StoredFileBytes(chain.files[g]);
            if (bWrite)
                std::ofstream(FixturePath(names[g]), std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
            const std::string s = ReadFile(FixturePath(names[g]));
            EXPECT_EQ(ToHex(Bytes(s.begin(), s.end())), ToHex(b)) << names[g];
            images[chain.files[g].generation] = Bytes(s.begin(), s.end());
        }
        const SExpectedRestore r = RestoreOracle(images, 2);
        ASSERT_TRUE(r.ok) << c.pszDelta << ": " << r.errorKey;
        EXPECT_EQ(r.plain, FixturePlain()[1]) << c.pszDelta;
        EXPECT_EQ(r.newest.tables.checksumsPresent, c.nVersion == 23) << c.pszDelta;
        EXPECT_EQ(r.newest.tables.entries, (std::vector<int64_t>{0, ~0LL, 2, 0, ~1LL, ~2LL})) << c.pszDelta;
        EXPECT_EQ(r.newest.tables.sizes, (std::vector<int32_t>{8, 0, 3})) << c.pszDelta;
    }
}

}  // namespace chainfixtures_test
