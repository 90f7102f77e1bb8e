// Downloads outside a session through the server started as scripts/run.sh
// starts it: the test backup client backs a tree up (a small file that
// lands in its directory's file store, a plain stored file, a file that is
// turned into a library link, a file of 12 MiB sent as a master in blocks
// and then as a delta on it), then fetches each generation with RestoreFile
// response after response by offset and decodes it into the bytes it backed
// up; offsets at and past the end and refused ids; and the customer's
// branding package, renamed to its MD5 digest (as md5sum gives it) and sent
// ten pieces a response.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/storeddownload.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/runprogram.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr size_t kBigFileBytes = 12u << 20;

Bytes PseudoRandom(size_t nBytes, unsigned nSeed)
{
    Bytes out(nBytes);
    uint32_t x = nSeed * 2654435761U + 1;
    for (unsigned char& b : out) {
        x = x * 1103515245U + 12345U;
        b = static_cast<unsigned char>(x >> 16);
    }
    return out;
}

bool WriteAll(const std::string& sPath, const Bytes& bytes)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

class RestoreFileProgramTest : public RoundTripFixture {
protected:
    void SetUp() override
    {
        RoundTripFixture::SetUp();
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    static std::array<unsigned char, 32> ClientKey()
    {
        return PatternKey(0x3C, 13);
    }

    static SStoredFileId IdOf(const SSentFile& sent, int64_t nGeneration)
    {
        return SStoredFileId{kRoundTripSet, CTreeBackup::kApplicationId, sent.nDirectoryId, sent.nFileId,
                             nGeneration};
    }

    // Whether the generation has a stored file of its own (else it lives in
    // its directory's file store).
    bool HasOwnFile(const SStoredFileId& id)
    {
        std::string sStored;
        g_sPathManager.GetSetPath(sStored, kRoundTripAccount, kRoundTripBox, id.nSetId, id.nApplicationId,
                                  id.nDirectoryId, id.nFileId, id.nGeneration);
        return fs::exists(LocationRoot() + "/" + sStored);
    }

    // Downloads the generation and decodes it; the download for further checks.
    SDownloadedFile Fetch(CTestClient& client, const SStoredFileId& id, const Bytes& expected, const SClientKeys& keys,
                          const std::string& sWhat)
    {
        SDownloadedFile file;
        std::string sWhy;
        EXPECT_TRUE(DownloadStoredFile(client, id, file, sWhy)) << sWhat << ": " << sWhy;
        CClientCompressors codecs;
        Bytes plain;
        EXPECT_TRUE(DecodeDownloadedFile(codecs, keys, file, expected.size(), plain, sWhy)) << sWhat << ": " << sWhy;
        EXPECT_TRUE(plain == expected) << sWhat << ": " << plain.size() << " bytes decoded, " << expected.size()
                                       << " backed up";
        return file;
    }
};

}  // namespace roundtrip_pg

using namespace roundtrip_pg;

TEST_F(RestoreFileProgramTest, EveryKindOfGenerationDownloadsByOffsetAndTheBrandingPackageIsNamedByItsDigest)
{
    const std::string sTree = Path("tree");
    ASSERT_TRUE(fs::create_directories(sTree + "/docs"));
    const Bytes small = PseudoRandom(3000, 1);
    const Bytes plain = PseudoRandom(700000, 2);
    const Bytes linked = PseudoRandom(40000, 3);
    const Bytes bigFirst = PseudoRandom(kBigFileBytes, 4);
    ASSERT_TRUE(WriteAll(sTree + "/docs/small.txt", small));
    ASSERT_TRUE(WriteAll(sTree + "/docs/plain.bin", plain));
    ASSERT_TRUE(WriteAll(sTree + "/docs/linked.bin", linked));
    ASSERT_TRUE(WriteAll(sTree + "/big.bin", bigFirst));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeZlib);
    tree.SetKeepGenerations(true);
    tree.SetLibraryRequests(
        [](const std::string& sPath) -> int64_t { return sPath == "docs/linked.bin" ? kFileLibraryClient : 0; },
        ClientKey());

    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult first;
    Session(tree, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(first.nLibraryRequests, 1u);
    ASSERT_TRUE(QueryBecomes("SELECT count(*) FROM public_files WHERE status = 1", "1", std::chrono::seconds(60)))
        << Query("SELECT pub_id, account_id, box_id, status FROM public_files");
    // The big file changes in its middle: the next generation is a delta.
    Bytes bigSecond = bigFirst;
    for (size_t i = 5u << 20; i < (5u << 20) + 70000; ++i)
        bigSecond[i] ^= 0x5A;
    ASSERT_TRUE(WriteAll(sTree + "/big.bin", bigSecond));
    SRunResult second;
    Session(tree, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());

    const SSentFile& sentSmall = tree.Files().at("docs/small.txt");
    const SSentFile& sentPlain = tree.Files().at("docs/plain.bin");
    const SSentFile& sentLinked = tree.Files().at("docs/linked.bin");
    const SSentFile& sentBig = tree.Files().at("big.bin");
    ASSERT_EQ(sentBig.generations.size(), 2u);
    ASSERT_TRUE(sentBig.bDelta);
    EXPECT_FALSE(HasOwnFile(IdOf(sentSmall, sentSmall.generations.back()))) << "the small file is not in a store";
    EXPECT_TRUE(HasOwnFile(IdOf(sentPlain, sentPlain.generations.back())));

    CTestClient client;
    LogIn(client);
    ASSERT_FALSE(HasFatalFailure());
    const SClientKeys keys = tree.Keys();

    // Each kind: one response for the small ones, its coding values with it.
    const SDownloadedFile fromStore =
        Fetch(client, IdOf(sentSmall, sentSmall.generations.back()), small, keys, "file-store entry");
    EXPECT_EQ(fromStore.moreData, std::vector<int32_t>{0});
    EXPECT_EQ(fromStore.header.m_nCompression, kCodeZlib);
    const SDownloadedFile fromFile = Fetch(client, IdOf(sentPlain, sentPlain.generations.back()), plain, keys, "plain");
    EXPECT_EQ(fromFile.responseBytes.size(), 1u);
    EXPECT_EQ(fromFile.header.m_nFileFlags & 0xEC000, 0);
    const SDownloadedFile fromLibrary =
        Fetch(client, IdOf(sentLinked, sentLinked.generations.back()), linked, keys, "library link");
    EXPECT_EQ(fromLibrary.moreData, std::vector<int32_t>{0});

    // The master and the delta on it: over 10 MiB, so in two responses, the
    // first of 319 full pieces with the more-data flag.
    for (size_t n = 0; n < 2; ++n) {
        const std::string sWhat = n == 0 ? "master" : "delta";
        const SDownloadedFile big =
            Fetch(client, IdOf(sentBig, sentBig.generations[n]), n == 0 ? bigFirst : bigSecond, keys, sWhat);
        EXPECT_NE(big.header.m_nFileFlags & 0xC000, 0) << sWhat;
        ASSERT_EQ(big.responseBytes.size(), 2u) << sWhat;
        EXPECT_EQ(big.responseBytes[0], 319u * 32800u) << sWhat;
        EXPECT_EQ(big.moreData, (std::vector<int32_t>{1, 0})) << sWhat;
        // At the end and past it: nothing, no error.
        for (const double dOffset : {static_cast<double>(big.data.size()), big.data.size() + 5000.0}) {
            const auto pAnswer = RestoreFilePart(client, IdOf(sentBig, sentBig.generations[n]), dOffset);
            EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
            EXPECT_TRUE(pAnswer->m_Items.empty()) << sWhat << " at " << dOffset;
            EXPECT_EQ(pAnswer->m_Header.m_nMoreData, 0);
        }
        // From an offset inside: the rest, the same bytes.
        const auto pTail = RestoreFilePart(client, IdOf(sentBig, sentBig.generations[n]), big.data.size() - 40000.0);
        size_t nTail = 0;
        bool bSame = true;
        for (const RestoreFileList& piece : pTail->m_Items) {
            bSame = bSame && std::memcmp(piece.m_Data, big.data.data() + big.data.size() - 40000 + nTail,
                                         static_cast<size_t>(piece.m_nDataLength)) == 0;
            nTail += static_cast<size_t>(piece.m_nDataLength);
        }
        EXPECT_EQ(nTail, 40000u) << sWhat;
        EXPECT_TRUE(bSame) << sWhat;
    }

    // Refusals and a generation that is not there.
    SStoredFileId noSet = IdOf(sentPlain, sentPlain.generations.back());
    noSet.nSetId = 0;
    EXPECT_EQ(RestoreFilePart(client, noSet, 0)->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_DIR_LOCATION"));
    SStoredFileId negative = IdOf(sentPlain, -sentPlain.generations.back());
    EXPECT_EQ(RestoreFilePart(client, negative, 0)->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_DIR_LOCATION"));
    SStoredFileId missing = IdOf(sentPlain, sentPlain.generations.back() + 40);
    const auto pMissing = RestoreFilePart(client, missing, 0);
    EXPECT_NE(pMissing->m_Error.m_nNumber, 0);
    EXPECT_NE(pMissing->m_Error.m_sText.find(std::to_string(missing.nGeneration)), std::string::npos)
        << pMissing->m_Error.m_sText;
    EXPECT_TRUE(pMissing->m_Items.empty());

    // The branding package: none yet, then the default directory's, renamed.
    SDownloadedBranding branding;
    std::string sWhy;
    ASSERT_TRUE(DownloadBranding(client, "", branding, sWhy)) << sWhy;
    EXPECT_FALSE(branding.bSent);
    const std::string sDefault = m_sRun + "/backup/Upgrade/Default";
    ASSERT_TRUE(fs::create_directories(sDefault));
    const Bytes package = PseudoRandom(10 * 32800 + 1234, 7);
    ASSERT_TRUE(WriteAll(sDefault + "/branding.zip", package));
    std::string sSum;
    ASSERT_TRUE(RunProgram({"md5sum", sDefault + "/branding.zip"}, "", sSum));
    std::string sDigest = sSum.substr(0, 32);
    for (char& c : sDigest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(DownloadBranding(client, "", branding, sWhy)) << sWhy;
    EXPECT_TRUE(branding.bSent);
    EXPECT_EQ(branding.sName, sDigest);
    EXPECT_TRUE(branding.package == package) << branding.package.size() << " bytes";
    EXPECT_EQ(branding.responsePieces, (std::vector<size_t>{10, 1}));
    EXPECT_FALSE(fs::exists(sDefault + "/branding.zip"));
    EXPECT_TRUE(fs::exists(sDefault + "/branding.zip." + sDigest));
    // The client holds it now: nothing is sent.
    ASSERT_TRUE(DownloadBranding(client, sDigest, branding, sWhy)) << sWhy;
    EXPECT_FALSE(branding.bSent);
    EXPECT_EQ(branding.responsePieces, std::vector<size_t>{0});
    client.Connection().Close();
}
