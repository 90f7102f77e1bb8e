// The transfer of single stored files by the native-archive activity,
// without the server program: each file is written below a live storage
// location, opened as a worker opens it and handed to ArchiveFile, whose
// sender speaks to the test native-archive server over a real link.  The
// stored data is written by hand (no cipher) so that each framing fault is
// exactly the one named: a padding count above 16, a sub-block whose length
// does not hold its head and padding, one still incomplete when the data
// ends, and bytes left over at the end of a framed delta block.  A faulty
// file fails with its error and never arrives as whole; sound files beside
// them arrive byte for byte under their UTF-8 names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "activity/archiving/native_archive_activity.h"
#include "activity/archiving/native_archive_worker.h"
#include "api/compression.h"
#include "common/backupclient/codedset.h"
#include "common/backupclient/utf16name.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/storedset.h"
#include "common/livelocationfixture.h"
#include "common/storedsecret.h"
#include "common/testnativearchive.h"
#include "common/waituntil.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "qvlocale/localizedstring.h"
#include "system/links/nativearchiveconnection.h"

namespace nativearchivetransfer_test {
namespace {

using backupclient::SClientKeys;

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 4;
constexpr int64_t kSet = 5;
constexpr int64_t kApplication = 1;
constexpr int64_t kDirectory = 6;
constexpr int64_t kArchiveDir = 777;
constexpr uint8_t kNoCipher = 1;

SClientKeys TransferKeys()
{
    SClientKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = static_cast<unsigned char>(0x51 + i);
        keys.account[i] = static_cast<unsigned char>(0x92 + i);
    }
    return keys;
}

Bytes Text(size_t n, unsigned nSeed)
{
    Bytes out;
    for (unsigned i = 0; out.size() < n; ++i) {
        const std::string s = "archived line " + std::to_string((i * 7919u + nSeed) % 1000) + "\n";
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

// A regular stored file without a cipher: version 23 header, the UTF-16
// name, then the data bytes as given.
Bytes PlainStoredFile(const std::string& sName, uint8_t nCode, const Bytes& data, uint64_t nPlainSize)
{
    Bytes name;
    EXPECT_TRUE(backupclient::Utf16FromUtf8(sName, name));
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = 23;
    h.compressionType = nCode;
    h.encryptionType = kNoCipher;
    h.secondEncryptionType = kNoCipher;
    h.nameLength = static_cast<uint16_t>(name.size() / 2);
    h.nameIsUnicode = true;
    h.fileSize = nPlainSize;
    h.streamSize = nPlainSize;
    Bytes out(extendfs::MaxDataHeaderSize(), 0);
    const int nHeader = h.Encode(out.data(), static_cast<unsigned>(out.size()), true);
    EXPECT_GT(nHeader, 0);
    out.resize(static_cast<size_t>(std::max(nHeader, 0)));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// One stored sub-block: head (bit 7 stored, padding count), 16-bit
// little-endian total length, payload, padding.  nLength 0 takes the true
// length.
Bytes SubBlock(const Bytes& payload, unsigned nHeadPad, size_t nRealPad, size_t nLength = 0)
{
    const size_t nTotal = nLength != 0 ? nLength : 3 + payload.size() + nRealPad;
    Bytes out{static_cast<unsigned char>(0x80 | nHeadPad), static_cast<unsigned char>(nTotal & 0xFF),
              static_cast<unsigned char>(nTotal >> 8)};
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), nRealPad, 0xEE);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class NativeArchiveTransfer : public CLiveLocationTest {
protected:
    NativeArchiveTransfer() : CLiveLocationTest("qvnativetransfer_test_"), m_ClientKeys(TransferKeys()) {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        if (HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        UseInstallationSecretsKey();
        SetNativeArchivePlainLinkAllowed(true);
        ASSERT_TRUE(m_Archive.Start());
        m_Archive.AcceptKey("transfer-key");
        CApiError error;
        ASSERT_TRUE(OpenNativeArchiveConnection("127.0.0.1", m_Archive.Port(), m_pConnection, error,
                                                StoredSecretUnderCurrentKey("transfer-key").c_str(), false))
            << error.m_sText;
        NativeArchiveSession session;
        session.nAccountId = kAccount;
        session.nClientId = kClient;
        session.nSetId = kSet;
        session.nAccountKeyType = 8;
        session.sClientNumber = "TRANSFER-1";
        session.pArchive = m_pConnection;
        m_pActivity = std::make_unique<CNativeArchiveActivity>(session, m_ClientKeys.account.data(),
                                                               m_ClientKeys.client.data(), 32);
        m_pWorker = std::make_unique<CNativeArchiveActivity::SWorker>(m_pConnection);
    }
    void TearDown() override
    {
        m_pWorker.reset();
        m_pActivity.reset();
        m_pConnection.reset();
        SetNativeArchivePlainLinkAllowed(false);
        CEncryptedValue::ClearStoredSecretsKey();
        comp::SetPluginDirectory("");
        CLiveLocationTest::TearDown();
    }

    static std::string Logical(int64_t nFileId, int64_t nGeneration = 1)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, kApplication, kDirectory, nFileId, nGeneration);
        return s;
    }
    void Put(int64_t nFileId, const Bytes& bytes) const
    {
        const std::string sPhysical = Path("loc1/" + Logical(nFileId));
        std::filesystem::create_directories(std::filesystem::path(sPhysical).parent_path());
        std::ofstream out(sPhysical, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The file through the transfer as a worker sends it: opened, handed
    // over, released, and ended as cut short when it failed.
    bool Archive(int64_t nFileId, int64_t nGeneration, CApiError& error)
    {
        const std::string sLogical = Logical(nFileId, nGeneration);
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sLogical.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED,
            error);
        if (pFile == nullptr)
            return false;
        QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFile);
        NativeArchiveWorkItem item;
        item.nApplicationId = kApplication;
        item.nDirectoryId = kDirectory;
        item.nFileId = nFileId;
        item.nGeneration = nGeneration;
        item.nArchiveDirId = kArchiveDir;
        bool bOk = m_pActivity->ArchiveFile(*m_pWorker, item, sLogical, pHolder, error);
        if (pHolder != nullptr)
            pHolder->Release();
        if (!bOk)
            m_pWorker->sender.AbortFile();
        // As a worker that waits for its next item.
        bOk = m_pWorker->sender.PostHeld(error) && bOk;
        return bOk;
    }

    // Waits until the named file has arrived as whole.
    bool ArrivedWhole(const std::string& sName, CTestNativeArchive::File& file)
    {
        return WaitUntil([&] {
            const auto files = m_Archive.Files();
            const auto it = files.find({kArchiveDir, sName});
            if (it == files.end())
                return false;
            file = it->second;
            return file.nLastOperation == nativearchiveset::kChunkWhole ||
                   file.nLastOperation == nativearchiveset::kChunkLast;
        });
    }
    bool Whole(const std::string& sName)
    {
        const auto files = m_Archive.Files();
        const auto it = files.find({kArchiveDir, sName});
        return it != files.end() && (it->second.nLastOperation == nativearchiveset::kChunkWhole ||
                                     it->second.nLastOperation == nativearchiveset::kChunkLast);
    }

    SClientKeys m_ClientKeys;
    backupclient::CClientCompressors m_Codecs;
    CTestNativeArchive m_Archive;
    std::shared_ptr<CNativeArchiveConnection> m_pConnection;
    std::unique_ptr<CNativeArchiveActivity> m_pActivity;
    std::unique_ptr<CNativeArchiveActivity::SWorker> m_pWorker;
};

}  // namespace

TEST_F(NativeArchiveTransfer, FramingFaultsFailTheFileAndSoundFilesBesideThemArriveWhole)
{
    const Bytes a = Text(5000, 1);
    const Bytes b = Text(700, 2);
    const Bytes endsIn16 = Join({a, Bytes(16, 16)});
    const Bytes endsIn0 = Join({b, Bytes{0}});
    struct Case {
        const char* pszWhat;
        const char* pszName;
        uint8_t nCode;
        Bytes data;
        Bytes plain;            // what arrives when the file is sound
        const char* pszError;   // null: sound
    } cases[] = {
        {"code 3: two stored sub-blocks", "zwei Bl\xC3\xB6" "cke", 3,
         Join({SubBlock(a, 5, 5), SubBlock(b, 0, 0)}), Join({a, b}), nullptr},
        {"code 3: padding count 16 is the largest", "sechzehn", 3, SubBlock(b, 16, 16), b, nullptr},
        {"code 3: padding count 17", "pad-17", 3, SubBlock(b, 17, 17), {}, "QVERR_INVALID_DATA_PADDING"},
        {"code 3: padding count 127", "pad-127", 3, SubBlock(b, 127, 0), {}, "QVERR_INVALID_DATA_PADDING"},
        {"code 3: length below head and padding", "short", 3, Join({SubBlock(b, 4, 4, 6), SubBlock(b, 0, 0)}), {},
         "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"code 3: length 0 (would not move on)", "zero", 3, Join({SubBlock(b, 0, 0, 0x10000), Bytes(64, 0)}), {},
         "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"code 3: the last sub-block incomplete at the end", "cut", 3,
         Join({SubBlock(a, 0, 0), SubBlock(b, 0, 0, 3 + b.size() + 40)}), {}, "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"code 3: two bytes behind the last sub-block", "tail", 3, Join({SubBlock(a, 0, 0), Bytes{0x80, 0x05}}), {},
         "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"code 0: padding count 16 is stripped", "strip-16", 0, endsIn16, a, nullptr},
        // The count byte is part of the padding it counts: 0 strips nothing.
        {"code 0: padding count 0 sends everything", "strip-0", 0, endsIn0, endsIn0, nullptr},
        {"code 0: padding count 17", "p17", 0, Join({b, Bytes{17}}), {}, "QVERR_INVALID_DATA_PADDING"},
        {"code 0: a count with bit 7 set", "p128", 0, Join({b, Bytes{0x80}}), {}, "QVERR_INVALID_DATA_PADDING"},
    };
    int64_t nFileId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ++nFileId;
        Put(nFileId, PlainStoredFile(c.pszName, c.nCode, c.data, c.plain.size()));
        CApiError error;
        const bool bOk = Archive(nFileId, 1, error);
        if (c.pszError == nullptr) {
            ASSERT_TRUE(bOk) << error.m_sText;
            CTestNativeArchive::File file;
            ASSERT_TRUE(ArrivedWhole(c.pszName, file));
            EXPECT_TRUE(file.sData == std::string(c.plain.begin(), c.plain.end())) << "the bytes differ";
            EXPECT_EQ(file.nChunks, 1);
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString(c.pszError).m_nNumber) << error.m_sText;
            EXPECT_NE(error.m_sText.find("native_archive_activity"), std::string::npos)
                << "no checkpoint: " << error.m_sText;
        }
    }
    // A sound file last: once it is there, everything sent before it is.
    Put(199, PlainStoredFile("last", 3, SubBlock(a, 0, 0), a.size()));
    CApiError error;
    ASSERT_TRUE(Archive(199, 1, error)) << error.m_sText;
    CTestNativeArchive::File file;
    ASSERT_TRUE(ArrivedWhole("last", file));
    for (const Case& c : cases)
        if (c.pszError != nullptr) {
            EXPECT_FALSE(Whole(c.pszName)) << c.pszWhat << ": a faulty file arrived as whole";
        }
    const NativeArchiveCounts counts = m_pActivity->GetCounts();
    EXPECT_EQ(counts.nRegularFiles, 5) << "only the sound files are counted";
}

// Code 4 regular data is one unit of the plug-in, whatever its length: a
// unit within one read and one of several reads (restoring to more than the
// native buffer) arrive byte for byte; a unit that restores to more than
// the header's sizes allow is damage and fails the file.
TEST_F(NativeArchiveTransfer, ACodeFourUnitOfAnyLengthArrivesWholeAndOneBeyondItsSizesFails)
{
    Bytes large(3 * 1024 * 1024 + 123);
    uint32_t nState = 12345;
    for (unsigned char& c : large) {
        nState = nState * 1103515245u + 12345u;
        c = static_cast<unsigned char>(nState >> 23);
    }
    struct Case {
        const char* pszName;
        Bytes plain;
        uint64_t nHeaderSize;  // the header's size fields
        bool bSound;
    };
    const std::vector<Case> cases = {
        {"einheit-\xE2\x82\xAC", Text(180000, 7), 180000, true},
        {"several-reads", large, large.size(), true},
        {"sizes-too-small", Text(400000, 9), 1000, false},
    };
    std::string sWhy;
    int64_t nFileId = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes unit;
        ASSERT_TRUE(m_Codecs.LzoCompress(c.plain.data(), c.plain.size(), unit, sWhy)) << sWhy;
        if (std::string(c.pszName) == "several-reads") {
            ASSERT_GT(unit.size(), 4 * CNativeArchiveActivity::kStoredBufferBytes) << "the unit must span reads";
        }
        ++nFileId;
        Put(nFileId, PlainStoredFile(c.pszName, 4, unit, c.nHeaderSize));
        CApiError error;
        const bool bOk = Archive(nFileId, 1, error);
        ASSERT_EQ(bOk, c.bSound) << error.m_sText;
        if (c.bSound) {
            CTestNativeArchive::File file;
            ASSERT_TRUE(ArrivedWhole(c.pszName, file));
            EXPECT_TRUE(file.sData == std::string(c.plain.begin(), c.plain.end())) << "the bytes differ";
        } else {
            EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("RODOZIRIZ_DECOMPRESSION_ERR").m_nNumber)
                << error.m_sText;
        }
    }
    Put(399, PlainStoredFile("after", 0, Join({Text(100, 3), Bytes{0}}), 100));
    CApiError error;
    ASSERT_TRUE(Archive(399, 1, error)) << error.m_sText;
    CTestNativeArchive::File file;
    ASSERT_TRUE(ArrivedWhole("after", file));
    EXPECT_FALSE(Whole("sizes-too-small"));
}

// A framed delta block holds whole sub-blocks: bytes left over at its end
// (its last sub-block cut), a sub-block shorter than its head, or a
// padding count above 16 fail the generation; the sound chain arrives.
TEST_F(NativeArchiveTransfer, AFramedDeltaBlockWithLeftoversOrBadSubBlocksFailsTheGeneration)
{
    using backupclient::ECodedDamage;
    struct Case {
        const char* pszWhat;
        bool bDamage;
        ECodedDamage eDamage;
        const char* pszError;
    } cases[] = {
        {"sound", false, ECodedDamage::CutTail, nullptr},
        {"bytes left over", true, ECodedDamage::CutTail, "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"a sub-block shorter than its head", true, ECodedDamage::ShortSubBlock, "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"padding count 17", true, ECodedDamage::BadPadding, "QVERR_INVALID_DATA_PADDING"},
    };
    int64_t nFirst = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        backupclient::SCodedChainRecipe recipe;
        recipe.codes = {backupclient::kCodeLzoSubBlocks};
        recipe.nSubBlockPlain = 3000;
        deltachain::SSetOptions options;
        options.ids = {kAccount, kClient, kSet, kApplication, kDirectory};
        options.files = 1;
        options.generations = 1;
        options.size = 40000;
        options.blockSize = 16384;
        options.seed = 41;
        options.firstFileId = ++nFirst;
        deltachain::SStoredSet set = deltachain::BuildSet(options);
        std::string sWhy;
        ASSERT_TRUE(backupclient::CodeSet(m_Codecs, m_ClientKeys, recipe, set, sWhy)) << sWhy;
        if (c.bDamage) {
            ASSERT_TRUE(backupclient::DamageCodedBlock(m_ClientKeys, recipe, set.files[0].chain.files[0], 0, c.eDamage,
                                                       sWhy))
                << sWhy;
        }
        ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Root(), sWhy)) << sWhy;
        CApiError error;
        const bool bOk = Archive(nFirst, 1, error);
        if (c.pszError == nullptr) {
            ASSERT_TRUE(bOk) << error.m_sText;
            const auto listed = set.files[0].listed.find(1);
            ASSERT_NE(listed, set.files[0].listed.end());
            bool bFound = false;
            WaitUntil([&] {
                for (const auto& [key, one] : m_Archive.Files())
                    if (one.nLastOperation == nativearchiveset::kChunkWhole &&
                        one.sData == std::string(listed->second.begin(), listed->second.end()))
                        bFound = true;
                return bFound;
            });
            EXPECT_TRUE(bFound) << "the sound generation did not arrive equal";
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString(c.pszError).m_nNumber) << error.m_sText;
        }
    }
    // Only the sound generation arrived as whole.
    Put(599, PlainStoredFile("after", 0, Join({Text(100, 3), Bytes{0}}), 100));
    CApiError error;
    ASSERT_TRUE(Archive(599, 1, error)) << error.m_sText;
    CTestNativeArchive::File file;
    ASSERT_TRUE(ArrivedWhole("after", file));
    size_t nWhole = 0;
    for (const auto& [key, one] : m_Archive.Files())
        if (one.nLastOperation == nativearchiveset::kChunkWhole || one.nLastOperation == nativearchiveset::kChunkLast)
            ++nWhole;
    EXPECT_EQ(nWhole, 2u) << "a damaged generation arrived as whole";
}

}  // namespace nativearchivetransfer_test
