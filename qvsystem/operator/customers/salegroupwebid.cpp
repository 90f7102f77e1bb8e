/*
 * Finds an unused web_sid for a sale group by drawing random candidates and looking each one up in
 * sale_groups until one has no row. The id is handed back, not stored, so it is known to be free
 * only as of that lookup. The caller's string is set on success alone.
 */
#include "qvsystem/operator/customers/salegroupwebid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"

namespace {

constexpr int kDigits = 9;
// Bytes at or above this would favour the low digits.
constexpr unsigned kUnbiasedLimit = 250;

// "V" and nine digits from the kernel's random source (the one the
// project's UUIDs come from); false with the source's error text.
bool DrawCandidate(std::string& sCandidate, CApiError& error)
{
    sCandidate = "V";
    // getrandom may return fewer bytes than asked and some bytes are dropped, so drawing goes on
    // until the V and all nine digits are there.
    while (sCandidate.size() < kDigits + 1) {
        unsigned char bytes[16];
        const ssize_t nGot = getrandom(bytes, sizeof(bytes), 0);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot < 0) {
            error.m_nType = operframe::kKeyErrorType;
            error.m_nNumber = -1;
            error.m_sText = std::string("random source: ") + std::strerror(errno);
            return false;
        }
        for (ssize_t i = 0; i < nGot; ++i) {
            const unsigned char b = bytes[i];
            // 250 is 25 times 10, so each digit has 25 byte values: 137 gives '7', while 252 is
            // skipped. Bytes left over after the ninth digit are ignored.
            if (b < kUnbiasedLimit && sCandidate.size() < kDigits + 1)
                sCandidate += static_cast<char>('0' + b % 10);
        }
    }
    return true;
}

} // namespace

bool NewSaleGroupWebId(std::string& sWebId, CApiError& error)
{
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = connection.Get(error);
    if (pDatabase == nullptr)
        return false;
    for (;;) {
        std::string sCandidate;
        if (!DrawCandidate(sCandidate, error))
            return false;
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT group_id FROM sale_groups WHERE web_sid = :SID";
        query.SetString(":SID", sCandidate);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        // Nonzero from Next means no group has this id; otherwise the loop draws a new one.
        if (rows->Next() != 0) {
            sWebId = sCandidate;
            return true;
        }
    }
}
