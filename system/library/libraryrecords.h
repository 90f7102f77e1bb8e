// The library's record tables kept in step with the stored data: candidate
// copies in private_files and links of stored generations in lib_files.
// The private-files and library-files workers of CPrivateThread run these
// batches on one pooled connection each; the task's backup_time selects what
// is done:
//
//   private_files   backup_time != 0  insert the candidate row
//                   backup_time == 0  remove the rows of the id path
//   lib_files       backup_time >= 0  remove the rows of the id path
//                   backup_time != 0  insert the link row
//
// so a link task with a positive time replaces the generation's row, 0 only
// removes and a negative time only adds.  The removal selects every row
// below the longest leading run of non-zero ids (a whole account, client,
// set, application, directory, file or one generation); a path whose
// account is 0 or with a non-zero id after a zero one would select other
// clients' rows or the whole table and is refused with an error (the queues
// refuse such removals already; a reloaded or hand-made task is checked
// again here).  Every value is bound.
//
// A failed statement becomes an error of the list (type 0x304, the
// database's number or -2) and the next task goes on; tasks are not retried.
// A task with a pub_resume row (resumerows.h) loses it with its work: in
// the transaction of its run, or right after the task worked on its own.
// No state; any thread with its own connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "system/library/librarytask.h"

class ApiDatabase;
class ApiPreparedStatement;
class CApiError;
class ILibraryQueues;
class ISignatureCounts;

// Whether a removal may select by the task's id path: an account, and no
// non-zero id after a zero one.
bool IsRemovableIdPath(const LibraryTask& task);

// Sets the statement to "DELETE FROM <table>" with the conditions of the
// task's id path (account first, then each non-zero id while every one
// before it was added) and binds their values.
void BuildIdPathRemoval(ApiPreparedStatement& statement, const char* pszTable, const LibraryTask& task);

// Runs of tasks that name one generation each (the removal of a candidate,
// the insert of one, the replacement of a link row) go to the database as
// one statement per kind and run, in one transaction per run, in the order
// of the tasks; a run holds no id path twice.  A run whose transaction
// fails is worked again task by task, so that each task ends as it would
// on its own (its error, its counters).  Other tasks are worked on their
// own between the runs.
constexpr size_t kLibraryRecordBatchRows = 500;

// What a batch needs besides its connection.
struct LibraryRecordsContext {
    ApiDatabase& database;
    std::vector<CApiError>& errors;
    // The PrivateFilesAdded counter (raised once per insert attempt).
    ILibraryQueues& counters;
    // The first-signature counts (null: none installed).
    ISignatureCounts* pCounts = nullptr;
    // Asked before each task; true ends the batch with the rest left.
    std::function<bool()> stopRequested;
    // Seconds since 1970 for add_date.
    int64_t nNow = 0;
    // The tasks one statement carries at most (1: each on its own).
    size_t nBatchRows = kLibraryRecordBatchRows;
    // Called with the pub_resume ids of worked tasks once their rows are
    // deleted (null: nothing to tell).
    std::function<void(const std::vector<int64_t>&)> rowsWorked = nullptr;
};

// Works off tasks of the private-files queue from the front.  Whether the
// counts are ready is read once at the start: only then does a successful
// insert add 1 to its first signature's counter.
void ProcessPrivateFiles(LibraryRecordsContext& context, std::deque<LibraryTask>& tasks);
// Works off tasks of the library-files queue from the front.
void ProcessLibFiles(LibraryRecordsContext& context, std::deque<LibraryTask>& tasks);
