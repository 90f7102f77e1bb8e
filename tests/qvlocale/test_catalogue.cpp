// The library's message catalogue: current language, variant selection and
// decoding of the stored texts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvlocale/catalogue.h"
#include "qvlocale/catalogue_scramble.h"

namespace {

// The decoder reports the length and also ends its output with a zero, and the check compares the
// two. A zero byte inside a decoded text would make them differ, so this helper suits texts only.
std::string Decode(const char* pszHex)
{
    // Two digits make one byte, and escapes only shorten the result, so "4142" gets 4 / 2 + 2 = 4
    // chars. The non-zero fill means that the zero strlen stops at was written by the decoder.
    std::vector<char> buf(std::strlen(pszHex) / 2 + 2, '\x7f');
    const int nLen = EncHexString2Binary(pszHex, buf.data());
    EXPECT_EQ(static_cast<size_t>(nLen), std::strlen(buf.data()));
    return std::string(buf.data(), static_cast<size_t>(nLen));
}

std::string Decode(const CEncodedMessage& msg)
{
    // c_str() picks the variant at the time of the call, so the result depends on the last
    // accepted setCurrentLanguage.
    return Decode(msg.c_str());
}

// The hex text of plain bytes as the generator stores them.
std::string Encode(const std::string& sPlain)
{
    // Reading each char as unsigned keeps the bytes of UTF-8 texts in 0 to 255 before they are
    // scrambled.
    std::vector<int32_t> values;
    for (unsigned char c : sPlain)
        values.push_back(qvcatalogue::CatalogueScrambleByte(c));
    // The return type copies the digits into a std::string before the temporary message, which
    // c_str() points into, is destroyed.
    return CEncodedSingleMessage(static_cast<uint32_t>(values.size()), values.data()).c_str();
}

// The current language is shared by all tests in the process. A test declares this guard before
// its first setCurrentLanguage, so the old language returns even when an ASSERT leaves the test
// early.
class LanguageGuard {
public:
    LanguageGuard() : m_sSaved(getCurrentLanguage()) {}
    ~LanguageGuard() { setCurrentLanguage(m_sSaved.c_str()); }

private:
    std::string m_sSaved;
};

// The printf conversions of a format, e.g. "%ld%s".
std::string Conversions(const std::string& sFormat)
{
    // Flags, width, precision and length modifiers stay in the result: "%5ld: %s" gives "%5ld%s".
    std::string sOut;
    for (size_t i = 0; i < sFormat.size(); ++i) {
        if (sFormat[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < sFormat.size() && std::strchr("0123456789.-+ #hlLqjzt", sFormat[j]))
            ++j;
        sOut += sFormat.substr(i, j - i + 1);
        // Continuing after the conversion letter keeps the second sign of "%%" from starting a
        // conversion of its own.
        i = j;
    }
    return sOut;
}

} // namespace

TEST(Catalogue, SetCurrentLanguageAcceptsOnlyKnownCodes)
{
    LanguageGuard guard;
    setCurrentLanguage("de");
    ASSERT_STREQ(getCurrentLanguage(), "de");

    const std::string sLong = "de" + std::string(2000, 'x');
    // With "de" current, a code wrongly taken for another language shows at once; "en " would do
    // so if blanks were trimmed.
    for (const char* pszIgnored : {"FR", "fr", "zh", "zh_CN", "", "d", "den", "en ", sLong.c_str()}) {
        setCurrentLanguage(pszIgnored);
        EXPECT_STREQ(getCurrentLanguage(), "de") << "after '" << pszIgnored << "'";
    }
    setCurrentLanguage(nullptr);
    EXPECT_STREQ(getCurrentLanguage(), "de");

    // Codes match in any case and are reported in lower case. Each call here moves to a different
    // language, so an ignored call cannot pass unnoticed.
    setCurrentLanguage("CN");
    EXPECT_STREQ(getCurrentLanguage(), "cn");
    setCurrentLanguage("En");
    EXPECT_STREQ(getCurrentLanguage(), "en");
    setCurrentLanguage("DE");
    EXPECT_STREQ(getCurrentLanguage(), "de");
}

TEST(Catalogue, MessagesFollowTheCurrentLanguage)
{
    LanguageGuard guard;
    setCurrentLanguage("en");
    EXPECT_EQ(Decode(ENC_MSG_RELEASE_DATE), "Release date");
    EXPECT_EQ(Decode(ENC_MSG_CURRENT_STORAGE), "Current storage (GB)");
    // English has no variant of its own here: the root text serves it.
    EXPECT_EQ(Decode(ENC_MSG_RELEASE_DATE), Decode(ENC_MSG_RELEASE_DATE_root.c_str()));

    setCurrentLanguage("de");
    EXPECT_EQ(Decode(ENC_MSG_RELEASE_DATE), "Veröffentlichungsdatum");
    EXPECT_EQ(Decode(ENC_MSG_CURRENT_STORAGE), "Aktuell gespeichert (GB)");

    setCurrentLanguage("cn");
    EXPECT_EQ(Decode(ENC_MSG_RELEASE_DATE), "发布日期");
    EXPECT_EQ(Decode(ENC_MSG_CURRENT_STORAGE), "当前存储量 (GB)");

    // The French variant exists but is never selected.
    EXPECT_EQ(Decode(ENC_MSG_CURRENT_STORAGE_fr.c_str()), "Stockage actuel (Go)");
    // The rejected code leaves "cn" in force, so the Chinese text comes back and not the root one.
    setCurrentLanguage("fr");
    EXPECT_EQ(Decode(ENC_MSG_CURRENT_STORAGE), "当前存储量 (GB)");
}

TEST(Catalogue, EveryMessageHasItsLanguageVariants)
{
    LanguageGuard guard;
    const CEncodedMessage* messages[] = {&ENC_MSG_PORT_IN_USE, &ENC_MSG_RELEASE_DATE, &ENC_MSG_SP_RELEASE_DATE,
                                         &ENC_MSG_SOFT_BUILD, &ENC_MSG_CURRENT_STORAGE};
    for (const CEncodedMessage* pMsg : messages) {
        std::vector<std::string> texts;
        for (const char* pszLanguage : {"en", "de", "cn"}) {
            setCurrentLanguage(pszLanguage);
            texts.push_back(Decode(*pMsg));
            EXPECT_FALSE(texts.back().empty()) << pszLanguage;
        }
        // A message lacking a variant would fall back to root and repeat the English text, so the
        // pairwise differences prove that each variant is present.
        EXPECT_NE(texts[0], texts[1]);
        EXPECT_NE(texts[0], texts[2]);
        EXPECT_NE(texts[1], texts[2]);
    }
}

TEST(Catalogue, PortInUseIsAFormatOfLongThenString)
{
    const CEncodedSingleMessage* variants[] = {&ENC_MSG_PORT_IN_USE_root, &ENC_MSG_PORT_IN_USE_de,
                                               &ENC_MSG_PORT_IN_USE_cn};
    for (const CEncodedSingleMessage* pVariant : variants) {
        const std::string sFormat = Decode(pVariant->c_str());
        // The arguments are passed as a long and then a string. A translation that swapped the
        // conversions would make printf read each argument as the wrong type.
        EXPECT_EQ(Conversions(sFormat), "%ld%s") << sFormat;
        char szLine[512];
        std::snprintf(szLine, sizeof(szLine), sFormat.c_str(), 8080L, "Address already in use");
        const std::string sLine = szLine;
        EXPECT_NE(sLine.find("8080"), std::string::npos) << sLine;
        EXPECT_LT(sLine.find("8080"), sLine.find("Address already in use")) << sLine;
    }
}

TEST(Catalogue, SingleMessageKeepsTheLowBytesAsUpperCaseHex)
{
    // Only the low eight bits count: 0x141 gives 41, -1 gives FF and 0x7F0F gives 0F. Zero still
    // takes two digits, which keeps the digit pairs aligned.
    const int32_t values[] = {0x141, 0x2AB, -1, 0, 0x7F0F};
    EXPECT_STREQ(CEncodedSingleMessage(5, values).c_str(), "41ABFF000F");
    EXPECT_STREQ(CEncodedSingleMessage(0, nullptr).c_str(), "");
}

TEST(Catalogue, MessageFallsBackToRootThenToEmpty)
{
    LanguageGuard guard;
    CEncodedMessage empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(Decode(empty), "");

    const int32_t root[] = {1, 2};
    const int32_t german[] = {3};
    const int32_t german2[] = {4};
    CEncodedMessage msg;
    msg.add("root", CEncodedSingleMessage(2, root));
    msg.add("de", CEncodedSingleMessage(1, german));
    // No "cn" variant was added, so root answers.
    setCurrentLanguage("cn");
    EXPECT_STREQ(msg.c_str(), "0102");
    setCurrentLanguage("de");
    EXPECT_STREQ(msg.c_str(), "03");
    msg.add("de", CEncodedSingleMessage(1, german2));  // replaces
    EXPECT_STREQ(msg.c_str(), "04");
}

TEST(Catalogue, DecodingResolvesEscapesAndPartialInput)
{
    struct Case {
        std::string sPlain;
        std::string sExpected;
    };
    // Escapes are resolved after unscrambling. A backslash before n gives a newline; before the
    // other characters tried here it vanishes and the character stays, as in \q giving q.
    const Case cases[] = {
        {"plain", "plain"},
        {"line\\nbreak", "line\nbreak"},
        {"ends with newline\\n", "ends with newline\n"},
        {"back\\\\slash", "back\\slash"},
        {"\\quote\\\"", "quote\""},
        {"Grüße 发布", "Grüße 发布"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(Encode(c.sPlain).c_str()), c.sExpected) << c.sPlain;

    // Lower-case digits read like upper-case ones.
    std::string sHex = Encode("mixed Case");
    for (char& ch : sHex)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Decode(sHex.c_str()), "mixed Case");

    // An odd last digit is not part of the result.
    EXPECT_EQ(Decode((Encode("AB") + "7").c_str()), "AB");

    // A character that is no hexadecimal digit counts as 0.
    const std::string sStoredA = Encode("A");
    std::string sBroken = sStoredA;
    sBroken[0] = 'G';
    // With the first digit read as 0, the stored byte is just the value of the second digit, and
    // unscrambling that gives the expected character.
    const int32_t nLow = std::stoi(sStoredA.substr(1), nullptr, 16);
    const std::string sExpectedLow(1, static_cast<char>(qvcatalogue::CatalogueUnscrambleByte(static_cast<uint8_t>(nLow))));
    EXPECT_EQ(Decode(sBroken.c_str()), sExpectedLow);

    // The old content shows that empty input still writes the terminating zero.
    char szOut[4] = "xyz";
    EXPECT_EQ(EncHexString2Binary("", szOut), 0);
    EXPECT_STREQ(szOut, "");
}

TEST(Catalogue, ScramblingIsAPermutationOfBytes)
{
    // 256 inputs without a repeated output use every byte value once, which is what makes
    // unscrambling unambiguous.
    bool seen[256] = {};
    for (int i = 0; i < 256; ++i) {
        const uint8_t nStored = qvcatalogue::CatalogueScrambleByte(static_cast<uint8_t>(i));
        EXPECT_FALSE(seen[nStored]) << i;
        seen[nStored] = true;
        EXPECT_EQ(qvcatalogue::CatalogueUnscrambleByte(nStored), i);
    }
    // The stored form does not show the text.
    EXPECT_EQ(std::string(ENC_MSG_RELEASE_DATE_root.c_str()).find("52656C65617365"), std::string::npos);
}
