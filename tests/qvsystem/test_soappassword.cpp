// The stored form of the outside login check's password: texts made by an
// independent AES-128-CBC (a fixed IV) read back; sizes of 44 and 64
// characters; lines of at most 72 characters, each ending in a line feed; a
// fresh IV on every store; the wrong key, no key, a short or damaged text
// and a length field past the data all read as the empty password.
#include <gtest/gtest.h>

#include <string>

#include "system/links/soappassword.h"

namespace soappassword_test {
namespace {

const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const unsigned char kOtherKey[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

class SoapStoredPassword : public ::testing::Test {
protected:
    void SetUp() override { SetSoapPasswordKey(kKey); }
    void TearDown() override { ClearSoapPasswordKey(); }

    static std::string Decoded(const std::string& sStored)
    {
        std::string sPassword = "left over";
        DecodeSoapPassword(sStored, sPassword);
        return sPassword;
    }
};

} // namespace

TEST_F(SoapStoredPassword, TextsOfAnIndependentCipherReadBackAndStoresHaveTheirSizes)
{
    // IV a0 a1 ... af, key 00 01 ... 0f: the length little-endian, the
    // bytes, zero bytes to the block.
    const struct {
        const char* pszStored;
        const char* pszPassword;
    } written[] = {
        {"oKGio6SlpqeoqaqrrK2ur14Y0f72HQh+wKM+1zSnkY8=\n", ""},
        {"oKGio6SlpqeoqaqrrK2ur3KJvCPm3iiH/lXLQdCUsjM=\n", "twelve-bytes"},
        {"oKGio6SlpqeoqaqrrK2ur0KvCMJyD0mowWknW7e08NiuVd4DGVlq8e5RmTIx/pfh\n", "thirteen-byte"},
        {"oKGio6SlpqeoqaqrrK2urxQvoo+5RIlSN4ieSuBaTxrqQmQX6ns2q7kkV1NcZ+bWExsDrv7m\n2NmD1VGUPJijgQ==\n",
         "pppppppppppppppppppppppppppppppppppppppp"},
    };
    for (const auto& w : written) {
        SCOPED_TRACE(w.pszPassword);
        EXPECT_EQ(Decoded(w.pszStored), w.pszPassword);
        std::string sStored;
        ASSERT_TRUE(EncodeSoapPassword(w.pszPassword, sStored));
        EXPECT_EQ(sStored.size(), std::string(w.pszStored).size()) << sStored;
        EXPECT_EQ(Decoded(sStored), w.pszPassword);
    }
    const struct {
        size_t nLength;
        size_t nCharacters;
    } sizes[] = {{0, 44}, {1, 44}, {12, 44}, {13, 64}, {28, 64}, {29, 88}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.nLength);
        std::string sStored;
        ASSERT_TRUE(EncodeSoapPassword(std::string(s.nLength, 'x'), sStored));
        std::string sCharacters;
        for (const char c : sStored) {
            if (c != '\n')
                sCharacters.push_back(c);
        }
        EXPECT_EQ(sCharacters.size(), s.nCharacters);
        ASSERT_FALSE(sStored.empty());
        EXPECT_EQ(sStored.back(), '\n');
        size_t nLine = 0;
        for (const char c : sStored) {
            nLine = c == '\n' ? 0 : nLine + 1;
            EXPECT_LE(nLine, 72u);
        }
    }
}

TEST_F(SoapStoredPassword, EveryStoreDrawsANewIvAndBothTextsReadBack)
{
    const std::string sPassword = "same password, \xc3\xa4 and a \"quote\"";
    std::string sFirst, sSecond;
    ASSERT_TRUE(EncodeSoapPassword(sPassword, sFirst));
    ASSERT_TRUE(EncodeSoapPassword(sPassword, sSecond));
    EXPECT_NE(sFirst, sSecond);
    EXPECT_NE(sFirst.substr(0, 22), sSecond.substr(0, 22)) << "the IVs are the same";
    EXPECT_EQ(Decoded(sFirst), sPassword);
    EXPECT_EQ(Decoded(sSecond), sPassword);
    EXPECT_EQ(sFirst.find("same password"), std::string::npos);
}

TEST_F(SoapStoredPassword, AnotherKeyNoKeyAndDamagedTextsReadAsEmpty)
{
    std::string sStored;
    ASSERT_TRUE(EncodeSoapPassword("twelve-bytes", sStored));
    const struct {
        const char* pszCase;
        std::string sStored;
    } unreadable[] = {
        {"empty column", ""},
        {"fewer than 16 bytes", "oKGio6SlpqeoqaqrrK2u\n"},
        {"the IV alone", "oKGio6SlpqeoqaqrrK2urw==\n"},
        {"length 100 in one block", "oKGio6SlpqeoqaqrrK2ur7L2/cOKn2/zhlRVMnHsoZY=\n"},
        {"length -1", "oKGio6SlpqeoqaqrrK2ur+iH18xisGRMSBN0/xIZSaw=\n"},
        {"a cut block", sStored.substr(0, 40) + "\n"},
    };
    for (const auto& u : unreadable) {
        SCOPED_TRACE(u.pszCase);
        EXPECT_EQ(Decoded(u.sStored), "");
    }

    SetSoapPasswordKey(kOtherKey);
    EXPECT_NE(Decoded(sStored), "twelve-bytes");
    SetSoapPasswordKey(kKey);
    EXPECT_EQ(Decoded(sStored), "twelve-bytes");

    ClearSoapPasswordKey();
    EXPECT_FALSE(HasSoapPasswordKey());
    EXPECT_EQ(Decoded(sStored), "");
    std::string sNone = "x";
    EXPECT_FALSE(EncodeSoapPassword("", sNone));
    EXPECT_EQ(sNone, "");
}

} // namespace soappassword_test
