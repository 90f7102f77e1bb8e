// What the size store's load and write pass share in reading rows.
#pragma once

#include <cstdint>

class ApiResultSet;

namespace backupsizerows {

// A numeric size column as the store holds it: read as a double and
// truncated; NULL, a failed read or NaN read 0, values beyond the 64-bit
// range the nearest end of it.
int64_t ColumnSize(ApiResultSet& rows, int nColumn);

} // namespace backupsizerows
