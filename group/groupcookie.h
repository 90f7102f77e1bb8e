// The 16-byte encryption cookies of customers and clients as the group
// code handles them: compared in constant time, read from and bound to
// their bytea columns (NULL and 16 zero bytes both mean no cookie).  Cookies
// are secrets: nothing here logs or formats them.
#pragma once

#include "ombrixapi/records/grpcustomerrecords.h"

class ApiPreparedStatement;
class ApiResultSet;

// The two cookies are equal, in time independent of their bytes.
bool SameGroupCookie(const char* pFirst, const char* pSecond);
// The cookie is not 16 zero bytes.
bool HasGroupCookie(const char* pCookie);
// The column's 16 bytes into pCookie; zeros for NULL.
void ReadGroupCookie(ApiResultSet& rows, int nColumn, char* pCookie);
// Binds the cookie, NULL for no cookie.
void BindGroupCookie(ApiPreparedStatement& statement, const char* pszName, const char* pCookie);
