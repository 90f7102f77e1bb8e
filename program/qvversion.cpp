/*
 * Keeps product rows keyed by number and decides from them whether a peer and this server can work
 * together. The lookups answer a fixed placeholder for an unknown number, so callers need no
 * separate test. The compatibility check uses them for both its comparisons and its error texts.
 */
#include "program/qvversion.h"

#include <cstdint>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kVersionErrorType = 0x301;

// The lookups return references, so these placeholders must outlive the calls; a local string
// would leave the caller with a dangling reference.
const std::string kVersionNoProduct = "Invalid Product";
const std::string kVersionNoRow = "0.0.0.0";

// Lets a null version text from the caller appear in an error message as an empty one.
const char* VersionTextOrEmpty(const char* psz)
{
    return psz != nullptr ? psz : "";
}

} // namespace

const CQvVersion::Product kUserToolVersionTable[2] = {
    {1, "Qv-User Role Tool", "Qv-User Role Tool", "13.2.0.0"},
    {2, "Min. Qv-System", "Min. Qv-System", "13.2.0.0"},
};

const CQvVersion::Product kCommandServiceVersionTable[2] = {
    {1, "Command Service", "", "14.0.0.0"},
    {2, "MORVA", "", "13.2.0.0"},
};

CQvVersion::CQvVersion(std::span<const Product> rows)
{
    // Assigning by key means that a later row with the same number replaces the earlier one.
    for (const Product& product : rows)
        m_Rows[product.nProduct] = Row{product.pszName, product.pszDescription, product.pszVersion};
}

const std::string& CQvVersion::GetProductName(int32_t nProduct) const
{
    const auto it = m_Rows.find(nProduct);
    return it != m_Rows.end() ? it->second.sName : kVersionNoProduct;
}

const std::string& CQvVersion::GetProductDescription(int32_t nProduct) const
{
    const auto it = m_Rows.find(nProduct);
    return it != m_Rows.end() ? it->second.sDescription : kVersionNoProduct;
}

const std::string& CQvVersion::GetMinVersion(int32_t nProduct) const
{
    const auto it = m_Rows.find(nProduct);
    // This placeholder is itself written as a version, so it can be parsed and compared like a
    // row's text.
    return it != m_Rows.end() ? it->second.sVersion : kVersionNoRow;
}

int CQvVersion::CompareVersions(const char* pszA, const char* pszB)
{
    const QvVersionNumbers a = ParseVersionQuiet(pszA);
    const QvVersionNumbers b = ParseVersionQuiet(pszB);
    // Less-than alone gives all three answers: when neither side is lower, the two are equal and
    // the result is 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool CQvVersion::CheckCompatibility(int32_t nProduct, const char* pszPeerVersion,
                                    const char* pszRequiredServerVersion, CApiError& error) const
{
    const std::string& sOwn = GetMinVersion(qvproduct::kServer);
    QvVersionNumbers own{};
    QvVersionNumbers required{};
    // The || stops at the first text that does not parse, and the check then fails without
    // comparing anything.
    if (!::ParseVersion(sOwn.c_str(), own, error) ||
        !::ParseVersion(pszRequiredServerVersion, required, error))
        return false;
    // Only a strictly lower version fails, so a requirement equal to the server's own version is
    // met.
    if (own < required) {
        SetKeyError(error, kVersionErrorType, "QVERR_SERVER_VER_LOW_ERROR", GetProductName(nProduct),
                    VersionTextOrEmpty(pszRequiredServerVersion), sOwn);
        return false;
    }

    const std::string& sRow = GetMinVersion(nProduct);
    QvVersionNumbers row{};
    QvVersionNumbers peer{};
    if (!::ParseVersion(sRow.c_str(), row, error) || !::ParseVersion(pszPeerVersion, peer, error))
        return false;
    // The second direction, reached only when the server is new enough for the peer. Both error
    // texts take the product name, then the version needed, then the version found, so the peer's
    // version comes last here.
    if (peer < row) {
        SetKeyError(error, kVersionErrorType, "QVERR_CLIENT_VER_LOW_ERROR", GetProductName(nProduct),
                    sRow, VersionTextOrEmpty(pszPeerVersion));
        return false;
    }
    return true;
}
