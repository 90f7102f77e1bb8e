// The pub_resume rows of tasks the library worker holds in memory: a task
// gets its row when a producer queues it, when the work that queues it is
// done or (one queued without a row) when a worker takes it, and loses it
// with its own work, so that a kill at any point leaves in the table every
// task not yet worked and none that was.
//
// Rows have the form of the spilled ones (resume_type the queue number,
// resume_len and resume_buff the packed task of resumerecord.h).  Many rows
// go to one statement; the caller chooses the transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/library/librarytask.h"
#include "system/library/resumerecord.h"

class ApiDatabase;
class CApiError;

// One row to write: its queue (resume_type) and packed task.
struct ResumeRow {
    int nType = 0;
    size_t nBytes = 0;
    unsigned char bytes[kPackedLibraryTaskBytes] = {};
};
ResumeRow ResumeRowOf(int nType, const LibraryTask& task);
ResumeRow ResumeRowOf(int nType, const CheckLinkTask& task);

// Rows to one INSERT at most.
constexpr size_t kResumeRowsPerStatement = 500;

// Inserts the rows (statements of kResumeRowsPerStatement at most); ids
// gets the idx_id of each row, in the order of rows.  False with the
// database's failure in error (ids then holds those of the statements that
// went through, the rest 0).
bool InsertResumeRows(ApiDatabase& database, const std::vector<ResumeRow>& rows, std::vector<int64_t>& ids,
                      CApiError& error);

// Deletes the rows of the ids above 0 (1000 to a statement).  False with
// the failure in error.
bool DeleteResumeRows(ApiDatabase& database, const std::vector<int64_t>& ids, CApiError& error);
