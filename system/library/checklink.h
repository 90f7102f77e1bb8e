// The check-link step of the library worker: the candidate copies that
// private_files remembers for a library entry's full signature, as tasks
// of the link-library queue (linklibrary.h) and removals of their rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/library/librarytask.h"

class ApiDatabase;
class CApiError;

// The header library bit of the scope a check-link task names: system when
// it has no account, account when it has no client, else client.
int64_t CheckLinkScopeBit(const CheckLinkTask& task);

// Reads the candidates of task's full signature (of the task's account,
// and of its client when it has one; every account when it has none), one
// link-library task per row: the row's ids, file_size and backup_time, the
// task's pub_id, the scope bit as flags, both signatures zero.  A row with
// an id below 1 names no stored generation and no single row: it goes to
// skipped (ids as read), neither linked nor removed.  False with the
// database's error (type 0x304) when the query fails; then nothing is
// returned (a failure is not an empty answer).
bool SelectLinkCandidates(ApiDatabase& database, const CheckLinkTask& task, std::vector<LibraryTask>& candidates,
                          std::vector<LibraryTask>& skipped, CApiError& error);

// SelectLinkCandidates for many tasks with one query: candidates[n] and
// skipped[n] are what it gives for tasks[n] (rows of one signature in the
// database's order).  False with the database's error when the query
// fails; then nothing is returned.
constexpr size_t kCheckLinkChunkTasks = 200;
bool SelectLinkCandidatesOfMany(ApiDatabase& database, const std::vector<CheckLinkTask>& tasks,
                                std::vector<std::vector<LibraryTask>>& candidates,
                                std::vector<std::vector<LibraryTask>>& skipped, CApiError& error);
