// The version table: its rows and fallbacks, parsing and comparing version
// texts, client types from the letters of a version, and the compatibility
// check of peers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ombrixapi/apierror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/versiontexts.h"

namespace {

// Catalogue numbers of the version messages (the codes they have always had).
constexpr int64_t kFailedParse = static_cast<int32_t>(0xC01000F3u);
// The cast through int32_t makes each code negative before it is widened: 0xC01000F4 becomes
// -1072693004. Without it the constant would be the positive 3222274292, and comparing it with the
// error's number would fail.
constexpr int64_t kUnknownClientType = static_cast<int32_t>(0xC01000F4u);
constexpr int64_t kClientTooLow = static_cast<int32_t>(0xC0100540u);
constexpr int64_t kServerTooLow = static_cast<int32_t>(0xC0100541u);

// An empty part is found in every text, so a caller has to pass something that is not empty for
// the check to mean anything.
bool Contains(const std::string& sText, const std::string& sPart)
{
    return sText.find(sPart) != std::string::npos;
}

} // namespace

TEST(QvVersion, ServerTableAndFallbacks)
{
    EXPECT_EQ(g_Version.GetMinVersion(qvproduct::kServer), "14.1.0.2");
    EXPECT_EQ(g_Version.GetProductName(qvproduct::kServer), "qvsys.exe");
    EXPECT_EQ(g_Version.GetProductDescription(qvproduct::kServer), "Qv-System");
    EXPECT_EQ(g_Version.GetMinVersion(qvproduct::kSystemVersion), "14.1");
    EXPECT_EQ(g_Version.GetMinVersion(qvproduct::kOperator), "14.1.0.0");
    EXPECT_EQ(g_Version.GetMinVersion(qvproduct::kWebApplication), "14.0.0.0");
    EXPECT_EQ(g_Version.GetMinVersion(qvproduct::kBadUnixClient), "5.9.5.4");
    EXPECT_EQ(g_Version.GetMinVersion(qvproduct::kNewCookieUnixClient), "6.5.0.0");
    EXPECT_EQ(g_Version.GetMinVersion(qvproduct::kMaxCompatibleClient), "14.2.0.0");
    EXPECT_EQ(g_Version.GetProductDescription(qvproduct::kClientUnix), "Min. Qv-Client (Linux/Mac)");
    EXPECT_EQ(g_Version.GetProductName(qvproduct::kAdditionalTool), "Additional Tool");

    for (int32_t nMissing : {0, 7, 12, 20, 89, 94, -1}) {
        EXPECT_EQ(g_Version.GetMinVersion(nMissing), "0.0.0.0") << nMissing;
        EXPECT_EQ(g_Version.GetProductName(nMissing), "Invalid Product") << nMissing;
        EXPECT_EQ(g_Version.GetProductDescription(nMissing), "Invalid Product") << nMissing;
    }
    // Every version the build sets parses (product 1 has two numbers only).
    for (int32_t nProduct : {2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 90, 91, 92, 93}) {
        QvVersionNumbers numbers{};
        CApiError error;
        EXPECT_TRUE(ParseVersion(g_Version.GetMinVersion(nProduct).c_str(), numbers, error))
            << nProduct;
    }
}

// The build's version texts are the table's; the application reports the
// server's.
TEST(QvVersion, BuildSettingsFeedTheTable)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(verQV_SYSTEM_VERSION, g_Version.GetMinVersion(qvproduct::kServer).c_str());
    EXPECT_STREQ(verMIN_TOOL_VER, g_Version.GetMinVersion(qvproduct::kAdditionalTool).c_str());
    EXPECT_EQ(g_Application.GetVersionText(), g_Version.GetMinVersion(qvproduct::kServer));
}

TEST(QvVersion, CompanionProgramTables)
{
    // Product numbers have a meaning only within their own table: 2 is the minimum Qv-System here,
    // but "MORVA" in the command service's table below.
    const CQvVersion tool(kUserToolVersionTable);
    EXPECT_EQ(tool.GetProductName(1), "Qv-User Role Tool");
    EXPECT_EQ(tool.GetMinVersion(2), "13.2.0.0");
    EXPECT_EQ(tool.GetProductDescription(2), "Min. Qv-System");
    const CQvVersion commands(kCommandServiceVersionTable);
    EXPECT_EQ(commands.GetProductName(1), "Command Service");
    EXPECT_EQ(commands.GetMinVersion(1), "14.0.0.0");
    EXPECT_EQ(commands.GetProductName(2), "MORVA");
    EXPECT_EQ(commands.GetMinVersion(2), "13.2.0.0");
    // An empty description belongs to an existing row and is returned as it is; "Invalid Product"
    // appears only where the row is absent, as for 3.
    EXPECT_EQ(commands.GetProductDescription(2), "");
    EXPECT_EQ(commands.GetProductName(3), "Invalid Product");
    EXPECT_EQ(commands.GetMinVersion(3), "0.0.0.0");
}

TEST(QvVersion, ParseVersion)
{
    const struct {
        const char* pszText;
        bool bParsed;
        QvVersionNumbers numbers;  // the output starts as {-9, -9, -9, -9}
    } cases[] = {
        {"13.2.0.0", true, {13, 2, 0, 0}},
        {"14.1", false, {14, 1, -9, -9}},
        {"12.0.0.1L", true, {12, 0, 0, 1}},  // text after the fourth number is ignored
        {" 1. 2. 3. 4", true, {1, 2, 3, 4}},  // white space before a number, as %d
        {"1 .2.3.4", false, {1, -9, -9, -9}},  // ... but not before a dot
        {"-1.+2.0.7", true, {-1, 2, 0, 7}},
        {"2147483647.0.0.-2147483648", true, {INT32_MAX, 0, 0, INT32_MIN}},
        {"2147483648.0.0.0", false, {-9, -9, -9, -9}},  // beyond 32 bits
        {"1.99999999999999999999.0.0", false, {1, -9, -9, -9}},
        {"1.2.3.-2147483649", false, {1, 2, 3, -9}},
        {"a.b.c.d", false, {-9, -9, -9, -9}},
        {"1..2.3", false, {1, -9, -9, -9}},
        {"", false, {-9, -9, -9, -9}},
    };
    for (const auto& c : cases) {
        // The -9 marks show how far parsing came. Numbers are stored from left to right as they
        // are read, so "14.1" leaves {14, 1, -9, -9}: after a failure the output can be half
        // filled and the caller must go by the return value.
        QvVersionNumbers numbers{-9, -9, -9, -9};
        CApiError error;
        EXPECT_EQ(ParseVersion(c.pszText, numbers, error), c.bParsed) << c.pszText;
        EXPECT_EQ(numbers, c.numbers) << c.pszText;
        if (c.bParsed) {
            EXPECT_EQ(error.m_nNumber, 0) << c.pszText;
        } else {
            EXPECT_EQ(error.m_nNumber, kFailedParse) << c.pszText;
            EXPECT_EQ(error.m_nType, 0x301);
            // The quotes belong to the searched text, so the empty version is checked too: its
            // message must hold ''.
            EXPECT_TRUE(Contains(error.m_sText, "'" + std::string(c.pszText) + "'")) << error.m_sText;
        }
        // The quiet form starts from zeros and drops the error.
        QvVersionNumbers quiet = ParseVersionQuiet(c.pszText);
        // The expected quiet result is derived from the same row by turning each untouched -9 into
        // 0: "1.2.3.-2147483649" gives {1, 2, 3, 0}. A row that really parses a -9 would break
        // this, so none may be added.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(quiet[i], c.numbers[i] == -9 ? 0 : c.numbers[i]) << c.pszText << " #" << i;
    }
    QvVersionNumbers numbers{};
    CApiError error;
    // A null text is reported as a parse failure like any unreadable one.
    EXPECT_FALSE(ParseVersion(nullptr, numbers, error));
    EXPECT_EQ(error.m_nNumber, kFailedParse);
}

TEST(QvVersion, CompareVersions)
{
    const struct {
        const char* pszA;
        const char* pszB;
        int nResult;
    } cases[] = {
        {"13.2.0.0", "14.0.0.0", -1}, {"14.0", "14.0.0.0", 0},   {"14.1.0.2", "14.1.0.2", 0},
        {"14.1.0.10", "14.1.0.9", 1}, {"14.1.1.0", "14.1.0.99", 1}, {"9.9.9.9", "10.0.0.0", -1},
        {"", "0.0.0.0", 0},           {"junk", "0.0.0.1", -1},    {"-1.0.0.0", "0.0.0.0", -1},
        {"99999999999.0.0.0", "0.0.0.0", 0},  // an unreadable number counts as 0
        {nullptr, "0.0.0.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CQvVersion::CompareVersions(c.pszA, c.pszB), c.nResult)
            << (c.pszA ? c.pszA : "null") << " vs " << c.pszB;
        // Swapping the sides must give exactly the negated result, which also puts the null text
        // on the right-hand side.
        EXPECT_EQ(CQvVersion::CompareVersions(c.pszB, c.pszA), -c.nResult);
    }
}

TEST(QvVersion, ParseClientType)
{
    const struct {
        const char* pszVersion;
        int nType;
        bool bError;
    } cases[] = {
        {"12.0.0.1", 1, false},   {"12.0.0.1L", 3, false},  {"12.0.0.1l", 3, false},
        {"12.0.0.1M", 2, false},  {"12.0.0.1m", 2, false},  {"12.0.0.1X", 1, false},
        {"12.0.0.1x", 1, false},  {"12.0.0.1Q", 1, true},   {"12.0.0.1lm", 3, false},
        {"12.0.0.1ML", 2, false}, {"12.0.0.1XL", 1, true},  {"12.0.0.1QL", 1, true},
        {"12.0.0.1abc", 1, false}, {"L12.0.0.1", 3, false}, {"", 1, false},
        {"12.0.0.1\xc3\xa9", 1, false},  // bytes beyond ASCII are no letters
    };
    for (const auto& c : cases) {
        // No row expects -1, so this start value proves that the type is set even when an error is
        // reported.
        int nType = -1;
        CApiError error;
        // The result is true for unknown letters as well; only the error's number tells a caller
        // that type 1 was a fallback.
        EXPECT_TRUE(ParseClientType(c.pszVersion, nType, error)) << c.pszVersion;
        EXPECT_EQ(nType, c.nType) << c.pszVersion;
        EXPECT_EQ(error.m_nNumber, c.bError ? kUnknownClientType : 0) << c.pszVersion;
    }
    // A recognised type leaves an earlier error alone.
    CApiError error;
    // Success does not clear the error, so a caller that wants to detect an unknown type must pass
    // in a fresh one.
    error.SetError(5, "earlier", 0x301);
    int nType = 0;
    ParseClientType("1.0.0.0M", nType, error);
    EXPECT_EQ(error.m_nNumber, 5);
}

TEST(QvVersion, CheckCompatibility)
{
    const struct {
        int32_t nProduct;
        const char* pszPeer;
        const char* pszRequired;
        int64_t nError;                   // 0: compatible
        const char* pszNamed[3];          // texts the message names
    } cases[] = {
        {15, "13.2.0.0", "13.0.0.0", 0, {}},    // the row's version passes
        {15, "14.5.1.0", "14.1.0.2", 0, {}},    // the server's own version passes
        {15, "13.1.9.9", "13.0.0.0", kClientTooLow, {"Additional Tool", "13.2.0.0", "13.1.9.9"}},
        {15, "13.2.0.0", "15.0.0.0", kServerTooLow, {"Additional Tool", "15.0.0.0", "14.1.0.2"}},
        {10, "13.1.0.0", "1.0.0.0", kClientTooLow, {"Min. Qv-System Group", "13.2.0.0", "13.1.0.0"}},
        {15, "13.2", "13.0.0.0", kFailedParse, {"13.2"}},
        {15, "13.2.0.0", "x", kFailedParse, {"'x'"}},
        {77, "0.0.0.0", "1.0.0.0", 0, {}},      // no row: "0.0.0.0" is the minimum
    };
    for (const auto& c : cases) {
        CApiError error;
        EXPECT_EQ(g_Version.CheckCompatibility(c.nProduct, c.pszPeer, c.pszRequired, error),
                  c.nError == 0)
            << c.nProduct << " " << c.pszPeer << " " << c.pszRequired;
        // This also holds for compatible peers, whose error must stay at 0.
        EXPECT_EQ(error.m_nNumber, c.nError) << c.pszPeer << " " << c.pszRequired;
        if (c.nError != 0) {
            EXPECT_EQ(error.m_nType, 0x301);
        }
        for (const char* pszNamed : c.pszNamed) {
            // Entries a row leaves out are null, and building a std::string from null is
            // undefined, so they are skipped.
            if (pszNamed != nullptr) {
                EXPECT_TRUE(Contains(error.m_sText, pszNamed)) << error.m_sText << " / " << pszNamed;
            }
        }
    }

    // A table whose own server version cannot be parsed refuses every peer.
    const CQvVersion::Product broken[] = {{2, "qvsys.exe", "Qv-System", "14.1"},
                                          {15, "Additional Tool", "Additional Tool", "1.0.0.0"}};
    const CQvVersion table(broken);
    CApiError error;
    EXPECT_FALSE(table.CheckCompatibility(15, "2.0.0.0", "1.0.0.0", error));
    EXPECT_EQ(error.m_nNumber, kFailedParse);
}
