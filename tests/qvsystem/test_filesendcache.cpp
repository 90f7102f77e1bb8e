// The send cache: a file cut into GrpFileData blocks with the running MD5
// digest (compared with md5sum of the same bytes), the skipped blocks of a
// resumed transfer and its signature check, and the healing kind's hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "group/filesendcache.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

namespace filesendcache_test {

struct SCapturedBlock {
    GrpFileDataReq header;
    int nOperation = 0;
    std::string Data() const { return std::string(header.m_Data, static_cast<size_t>(header.m_nDataLength)); }
};

// Takes every finished message as the link would.
class CCapturingSendCache final : public CFileSendCache {
public:
    std::vector<SCapturedBlock> m_Blocks;

protected:
    void SendFileData(GrpFileData_Request_Msg* pMessage, int nOperation) override
    {
        m_Blocks.push_back({pMessage->m_Header, nOperation});
        delete pMessage;
    }
};

std::string SendCacheBytes(size_t nSize, unsigned nSeed)
{
    std::string s(nSize, '\0');
    for (size_t i = 0; i < nSize; ++i)
        s[i] = static_cast<char>((i * 31 + nSeed * 17 + (i >> 9)) & 0xFF);
    return s;
}

std::string SendCacheHex(const char* pDigest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        const auto c = static_cast<unsigned char>(pDigest[i]);
        s.push_back(kDigits[c >> 4]);
        s.push_back(kDigits[c & 15]);
    }
    return s;
}

// md5sum of the bytes, as the tool prints it.
std::string SendCacheMd5Sum(const std::string& sBytes)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("filesendcache_" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary).write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
    std::string sOut;
    if (FILE* pPipe = ::popen(("md5sum '" + path.string() + "'").c_str(), "r")) {
        char buffer[128] = {};
        if (std::fgets(buffer, sizeof buffer, pPipe) != nullptr)
            sOut.assign(buffer, 32);
        ::pclose(pPipe);
    }
    std::filesystem::remove(path);
    return sOut;
}

void SendInPieces(CFileSendCache& cache, const std::string& sData, size_t nPiece, CApiError& error, bool& bOk)
{
    bOk = true;
    for (size_t n = 0; n < sData.size() && bOk; n += nPiece)
        bOk = cache.AddData(sData.data() + n, static_cast<uint32_t>(std::min(nPiece, sData.size() - n)), error);
    if (bOk)
        bOk = cache.Flush(kGrpFileDataLast, error);
}

TEST(FileSendCache, AHundredThousandBytesGoOutAsThreeFullBlocksAndALastOneWithTheFilesMd5Sum)
{
    const std::string sData = SendCacheBytes(100000, 1);
    CCapturingSendCache cache;
    cache.BeginFile(1, 4, 9, 5, 2);
    CApiError error;
    for (size_t n = 0; n < sData.size(); n += 10000) {
        ASSERT_TRUE(cache.AddData(sData.data() + n, 10000, error)) << error.m_sText;
        // Full blocks leave during AddData, with operation 0.
        EXPECT_EQ(cache.m_Blocks.size(), (n + 10000) / 32800);
    }
    ASSERT_TRUE(cache.Flush(kGrpFileDataLast, error)) << error.m_sText;
    ASSERT_EQ(cache.m_Blocks.size(), 4u);
    std::string sJoined;
    for (size_t i = 0; i < 4; ++i) {
        const GrpFileDataReq& h = cache.m_Blocks[i].header;
        EXPECT_EQ(h.m_nSeqId, static_cast<int64_t>(i));
        EXPECT_EQ(h.m_nDataLength, i < 3 ? 32800 : 1600);
        EXPECT_EQ(cache.m_Blocks[i].nOperation, i < 3 ? kGrpFileDataBlock : kGrpFileDataLast);
        EXPECT_EQ(h.m_nDataFlags, 0);
        EXPECT_EQ(std::make_tuple(h.m_nAppId, h.m_nDirId, h.m_nFileId, h.m_nGenId, h.m_nFileType),
                  std::make_tuple(int64_t{1}, int64_t{4}, int64_t{9}, int64_t{5}, int64_t{2}));
        sJoined += cache.m_Blocks[i].Data();
        // Each block's signature is the digest of the file up to its end.
        EXPECT_EQ(SendCacheHex(h.m_Signature), SendCacheMd5Sum(sJoined)) << "block " << i;
    }
    EXPECT_TRUE(sJoined == sData);
    EXPECT_EQ(SendCacheHex(cache.m_Blocks[3].header.m_Signature), SendCacheMd5Sum(sData));

    // The next file starts at block 0 with a fresh digest.
    cache.m_Blocks.clear();
    cache.BeginFile(1, 4, 10, 1, 0);
    ASSERT_TRUE(cache.AddData("abc", 3, error));
    ASSERT_TRUE(cache.Flush(kGrpFileDataLast, error));
    ASSERT_EQ(cache.m_Blocks.size(), 1u);
    EXPECT_EQ(cache.m_Blocks[0].header.m_nSeqId, 0);
    EXPECT_EQ(SendCacheHex(cache.m_Blocks[0].header.m_Signature), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileSendCache, AnEmptyClosingFlushSendsAnEmptyBlockAndFileIdZeroSendsNothing)
{
    const std::string sData = SendCacheBytes(2 * 32800, 2);
    CCapturingSendCache cache;
    cache.BeginFile(1, 4, 9, 1, 0);
    CApiError error;
    bool bOk = false;
    SendInPieces(cache, sData, 32800, error, bOk);
    ASSERT_TRUE(bOk) << error.m_sText;
    ASSERT_EQ(cache.m_Blocks.size(), 3u);
    EXPECT_EQ(cache.m_Blocks[2].header.m_nDataLength, 0);
    EXPECT_EQ(cache.m_Blocks[2].nOperation, kGrpFileDataLast);
    EXPECT_EQ(SendCacheHex(cache.m_Blocks[2].header.m_Signature), SendCacheMd5Sum(sData));

    cache.m_Blocks.clear();
    cache.BeginFile(1, 4, 0, 1, 0);
    SendInPieces(cache, sData, 7000, error, bOk);
    EXPECT_TRUE(bOk);
    EXPECT_TRUE(cache.m_Blocks.empty());
}

// The receiver's digest of the first three blocks of the file.
std::string SendCacheDigestOfBlocks(const std::string& sData, size_t nBlocks)
{
    CCapturingSendCache cache;
    cache.BeginFile(1, 4, 9, 5, 0);
    CApiError error;
    cache.AddData(sData.data(), static_cast<uint32_t>(nBlocks * 32800), error);
    return std::string(cache.m_Blocks.back().header.m_Signature, 16);
}

TEST(FileSendCache, AResumeAtBlockThreeSkipsWhatTheReceiverHoldsOnlyWhenItsDigestMatches)
{
    const std::string sData = SendCacheBytes(5 * 32800 + 99, 3);
    const std::string sHeld = SendCacheDigestOfBlocks(sData, 3);
    std::string sOther = sHeld;
    sOther[0] = static_cast<char>(sOther[0] ^ 1);
    struct {
        const char* pszCase;
        std::string sData;
        const std::string* pSignature;
        bool bOk;
        std::vector<int64_t> sent;
    } const kCases[] = {
        {"matching digest", sData, &sHeld, true, {3, 4, 5}},
        {"different digest", sData, &sOther, false, {}},
        // The file now ends inside what the receiver claims to hold: its
        // partial copy is not of this file and the sender starts over.
        {"file ends before the resume point", sData.substr(0, 2 * 32800 + 5), &sHeld, false, {}},
    };
    for (const auto& c : kCases) {
        CCapturingSendCache cache;
        cache.BeginFile(1, 4, 9, 5, 0, 3, reinterpret_cast<const unsigned char*>(c.pSignature->data()));
        CApiError error;
        bool bOk = false;
        SendInPieces(cache, c.sData, 10000, error, bOk);
        EXPECT_EQ(bOk, c.bOk) << c.pszCase;
        std::vector<int64_t> sent;
        for (const SCapturedBlock& block : cache.m_Blocks)
            sent.push_back(block.header.m_nSeqId);
        EXPECT_EQ(sent, c.sent) << c.pszCase;
        if (!c.bOk) {
            EXPECT_EQ(error.m_nNumber,
                      CTranslatedLocalizedString("QVERR_GROUP_REPLICATE_MISMATCH_SIGNATURE").m_nNumber)
                << c.pszCase;
            continue;
        }
        EXPECT_EQ(cache.m_Blocks[0].header.m_nDataFlags, kGrpFileDataResumed);
        EXPECT_EQ(cache.m_Blocks[1].header.m_nDataFlags, 0);
        EXPECT_EQ(cache.m_Blocks.back().nOperation, kGrpFileDataLast);
        EXPECT_EQ(SendCacheHex(cache.m_Blocks.back().header.m_Signature), SendCacheMd5Sum(sData));
        std::string sRest;
        for (const SCapturedBlock& block : cache.m_Blocks)
            sRest += block.Data();
        EXPECT_TRUE(sRest == sData.substr(3 * 32800));
    }
}

TEST(FileSendCache, AHealingCacheWaitsForAHeldPartnerOnlyWhileItsLinkIsUp)
{
    // Without a link nothing waits and nothing is posted.
    CFileSendCacheHealing::SetHoldLimit(std::chrono::milliseconds(5000));
    CFileSendCacheHealing cache(nullptr);
    cache.SetSendState(0);
    EXPECT_EQ(cache.SendState(), 0);
    cache.BeginFile(1, 4, 9, 5, 0);
    CApiError error;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(cache.AddData("xyz", 3, error));
    EXPECT_TRUE(cache.Flush(kGrpFileDataLast, error));
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(2));
    EXPECT_FALSE(cache.IsConnected());
    cache.SetSendState(7);
    EXPECT_EQ(cache.SendState(), 1);
    CFileSendCacheHealing::SetHoldLimit(std::chrono::milliseconds(120000));
}

}  // namespace filesendcache_test
