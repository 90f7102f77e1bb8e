// A program's version table: its own version and the lowest versions of
// the other products it works with, keyed by product number, with the
// operations that parse, compare and check four-part version texts
// ("14.1.0.2": four decimal numbers separated by dots; the parsers are in
// util/versiontext.h).
//
// Each program holds its table in a global g_Version of its own (the
// server's is in qvsystem/app/serverversion.h), built during static
// initialisation and never changed afterwards: any thread may use it
// without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "util/versiontext.h"

class CApiError;

// Product numbers of the table.
namespace qvproduct {
constexpr int32_t kSystemVersion = 1;      // the system's two-part version
constexpr int32_t kServer = 2;             // this server's own version
constexpr int32_t kClientWindows = 3;
constexpr int32_t kClientUnix = 4;         // Linux and Mac clients
constexpr int32_t kOperator = 5;
constexpr int32_t kSystemSla = 6;
constexpr int32_t kWebPortal = 8;
constexpr int32_t kArchiver = 9;
constexpr int32_t kServerGroup = 10;       // servers of a replication group
constexpr int32_t kBillingService = 11;
constexpr int32_t kClientIos = 13;
constexpr int32_t kClientAndroid = 14;
constexpr int32_t kAdditionalTool = 15;    // e.g. the user tool
constexpr int32_t kStandbyServer = 16;
constexpr int32_t kBillingConsole = 17;
constexpr int32_t kNativeArchive = 18;
constexpr int32_t kWebApplication = 19;
constexpr int32_t kBadUnixClient = 90;     // at or below: no automatic upgrade
constexpr int32_t kNewCookieUnixClient = 91;
constexpr int32_t kMinCompatibleClient = 92;
constexpr int32_t kMaxCompatibleClient = 93;
}  // namespace qvproduct

class CQvVersion {
public:
    // One row of a table.
    struct Product {
        int32_t nProduct;
        const char* pszName;         // short name, used in error messages
        const char* pszDescription;  // display name ("" when the program has none)
        const char* pszVersion;      // own version, or the lowest accepted one
    };

    // A table of the given rows (a program's table, or a test's).
    explicit CQvVersion(std::span<const Product> rows);

    // The row's texts; a product without a row gives "Invalid Product" (name,
    // description) or "0.0.0.0" (version), and the table stays unchanged.
    const std::string& GetProductName(int32_t nProduct) const;
    const std::string& GetProductDescription(int32_t nProduct) const;
    const std::string& GetMinVersion(int32_t nProduct) const;
    // True when the table has a row for the product.
    bool HasProduct(int32_t nProduct) const { return m_Rows.count(nProduct) != 0; }

    // -1 when a is lower than b, 1 when higher, 0 when equal; numbers that
    // cannot be read (missing, not a number, beyond 32 bits) count as 0.
    // Parse errors are not reported.
    static int CompareVersions(const char* pszA, const char* pszB);

    // For a peer that states its own version and the lowest server version
    // it needs; true when both sides are new enough.  Otherwise false with
    // the error (type 0x301):
    //   - this table's server version (product kServer) or the required version
    //     cannot be parsed, or the product's row version or the peer's:
    //     "QVERR_FAILED_PARSE_VERSION" with the text;
    //   - this server is older than required: "QVERR_SERVER_VER_LOW_ERROR"
    //     with the product's name, the required and the server's version;
    //   - the peer is older than the product's row: "QVERR_CLIENT_VER_LOW_ERROR"
    //     with the product's name, the row's and the peer's version.
    // A product without a row accepts every parsable peer version (its row
    // version reads "0.0.0.0").
    bool CheckCompatibility(int32_t nProduct, const char* pszPeerVersion,
                            const char* pszRequiredServerVersion, CApiError& error) const;

private:
    struct Row {
        std::string sName;
        std::string sDescription;
        std::string sVersion;
    };
    std::map<int32_t, Row> m_Rows;
};

// The tables of the server's companion programs, for their own version
// object: the user tool (1 the tool, 2 the lowest server), and the command
// service (1 "Command Service" "14.0.0.0", its own version; 2 "MORVA"
// "13.2.0.0").
extern const CQvVersion::Product kUserToolVersionTable[2];
extern const CQvVersion::Product kCommandServiceVersionTable[2];
