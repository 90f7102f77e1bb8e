// Runtime upgrade step 9: the archiving server's login cookies of
// zek_server from their raw 16 bytes to the stored-secret form.
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"
#include "system/links/zekcookie.h"

namespace upgradezekcookies {
namespace {

const char kCookiesRead[] = "Runtime DB upgrade 9 to 10 (1)";
const char kCookiesUpdate[] = "Runtime DB upgrade 9 to 10 (2)";

std::vector<unsigned char> HexBytes(const std::string& sHex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < sHex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(sHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

void Wipe(std::vector<unsigned char>& bytes)
{
    volatile unsigned char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

}  // namespace
}  // namespace upgradezekcookies

bool UpgradeZekCookies()
{
    using namespace upgradezekcookies;
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kCookiesRead);
        return false;
    }
    std::vector<std::string> raw;
    {
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(
            (std::string("SELECT DISTINCT ") + kZekCookieColumnSQL + " FROM zek_server").c_str()));
        if (!rows) {
            upgradedb::SetDatabaseError(error, *pDatabase);
            upgradedb::LogError(error, kCookiesRead);
            return false;
        }
        while (rows->Next() == 0) {
            std::string sColumn = sysdb::ColumnText(*rows, 0);
            if (IsRawZekCookie(sColumn))
                raw.push_back(std::move(sColumn));
        }
    }
    for (const std::string& sColumn : raw) {
        std::vector<unsigned char> cookie = HexBytes(sColumn);
        std::string sStored;
        const bool bEncoded = EncodeZekCookie(cookie.data(), sStored, error);
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE zek_server SET cookie = :Stored WHERE cookie = :Raw";
        update.SetBinary(":Stored", sStored.data(), static_cast<int>(sStored.size()));
        update.SetBinary(":Raw", cookie.data(), static_cast<int>(cookie.size()));
        Wipe(cookie);
        if (!bEncoded || !sysdb::Execute(*pDatabase, update, error)) {
            upgradedb::LogError(error, kCookiesUpdate);
            return false;
        }
    }
    return true;
}
