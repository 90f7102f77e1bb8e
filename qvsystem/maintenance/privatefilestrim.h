// The trimming of table private_files: the oldest candidate rows are
// deleted so that about the target number of recent rows stay.  The table
// can be very large, so the cut date is found with counts only and the rows
// older than it are deleted oldest first in date slices of about
// kPrivateFilesSliceRows rows: no single statement touches the whole table.
#pragma once

#include <cstdint>

class ApiDatabase;

// Rows a delete slice aims at.
constexpr int64_t kPrivateFilesSliceRows = 10000;

struct SPrivateFilesTrim {
    int64_t nCut = 0;      // rows with add_date below it were deleted
    int64_t nOlder = 0;    // rows found below the cut before deleting
    int64_t nSlices = 0;   // DELETE statements run
};

// Trims private_files on the given connection (the caller's dedicated one).
// The window is from the month start minus nDays days (86400 seconds each)
// to the day start, both excluded from the counts; the cut starts at the
// window's beginning and, while the window holds more than nTarget rows,
// is moved by halving until the rows after it number nTarget within 1000
// (or the halving ends).  Then every row older than the cut is deleted in
// slices.  False when a statement failed: the failure goes to the event log
// (user "CleanPrivateFiles", ex_long -1) and the rows of the slices already
// deleted stay deleted.
bool TrimPrivateFiles(ApiDatabase& database, int64_t tDayStart, int64_t tMonthStart, int64_t nTarget,
                      int64_t nDays, SPrivateFilesTrim& result);
