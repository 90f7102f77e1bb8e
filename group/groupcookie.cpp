#include "group/groupcookie.h"

#include <cstdint>
#include <cstring>

#include "ombrixapi/apidatabase.h"
#include "util/constanttime.h"

bool SameGroupCookie(const char* pFirst, const char* pSecond)
{
    return EqualInConstantTime(reinterpret_cast<const uint8_t*>(pFirst), reinterpret_cast<const uint8_t*>(pSecond),
                               kGrpCookieSize);
}

bool HasGroupCookie(const char* pCookie)
{
    static const char kNone[kGrpCookieSize] = {};
    return !SameGroupCookie(pCookie, kNone);
}

void ReadGroupCookie(ApiResultSet& rows, int nColumn, char* pCookie)
{
    std::memset(pCookie, 0, kGrpCookieSize);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, pCookie, kGrpCookieSize);
}

void BindGroupCookie(ApiPreparedStatement& statement, const char* pszName, const char* pCookie)
{
    if (HasGroupCookie(pCookie))
        statement.SetBinary(pszName, pCookie, kGrpCookieSize);
    else
        statement.SetNull(pszName);
}
