// The library's signatures in statements of its own text: as literals of
// the connection's escaping, and the rows of many signatures read with one
// query.  No state; any thread with its own connection.
#pragma once

#include <functional>
#include <string>

class ApiDatabase;
class ApiResultSet;
class CApiError;

constexpr int kLibrarySignatureBytes = 16;

// The quoted bytea literal of a 16-byte signature.
std::string SignatureLiteral(ApiDatabase& database, const unsigned char* pSig);

// Runs sSelect + " WHERE <column> IN (<list>)"; row(rows, signature) is
// called for every row whose 16-byte signature (column nSigColumn of the
// result) reads.  sList: the literals, comma-separated (not empty).  False
// with the database's error when the query failed.
bool ReadBySignatures(ApiDatabase& database, const std::string& sSelect, const char* pszColumn,
                      const std::string& sList, int nSigColumn,
                      const std::function<void(ApiResultSet&, const std::string&)>& row, CApiError& error);
