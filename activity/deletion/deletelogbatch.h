// The file-delete log rows of one directory's deletion, written in batches
// ahead of the generations they log: a batch's rows go in as pending rows
// in one statement before any of its generations goes, and after the batch
// one transaction confirms the rows of those that went and forgets the
// rows of those that stay (neither commit waits for the disk; the session
// waits once before it answers an order).  A kill at any point leaves no
// removed generation without its row and confirms nothing that stays; the next
// attempt on the directory finds the pending rows the kill left, takes
// over those of generations it deletes again (no second row) and confirms
// the others, whose generations went before the kill.
//
// Use, on the activity's thread: Add the generations of a batch, Write,
// Gone for each one that went, Finish; then the next batch; Close at the
// end of the directory.  The attempt that takes over pending rows is taken
// to work the same orders as the one cut short: a pending row of a
// generation that the next, complete attempt neither deletes nor finds
// gone is confirmed all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "activity/deletion/filedeletelog.h"
#include "activity/deletion/storedgeneration.h"

class CApiError;
namespace extendfs {
struct CDataHeader;
}

namespace deletion {

// Rows of one batch at most (one statement): enough to take a directory of
// small files in a few round trips, small enough for the statement to stay
// well below a megabyte.
constexpr size_t kDeleteLogBatchRows = 500;

// Failures of the log's statements go to a report (the activity's errors).
using LogReport = std::function<void(const CApiError& error)>;

// The pending rows that attempts cut short left in one backup set, looked
// up in one query when a session first needs them and handed out by
// directory.  Only the session holding the set's lock writes pending rows
// of the set, so the look-up stays true for the session.
class CPendingDeleteRows {
public:
    // The directory's pending rows (the set's looked up on first use with
    // the context's client, set and set type); they are the caller's now.
    std::vector<PendingFileDelete> Take(const FileDeleteLogContext& context, const std::string& sDirName,
                                        const LogReport& report);
    // Rows taken but left pending go back for a later attempt of the session.
    void Return(const std::string& sDirName, std::vector<PendingFileDelete> rows);

private:
    bool m_bLoaded = false;
    std::map<std::string, std::vector<PendingFileDelete>> m_ByDirectory;
};

class CDeleteLogBatch {
public:
    using Report = LogReport;

    // sDirName: the dir_name of every row; pending: the session's pending
    // rows (outlives the batch).
    CDeleteLogBatch(const FileDeleteLogContext& context, std::string sDirName, CPendingDeleteRows& pending,
                    Report report);
    // Finish.
    ~CDeleteLogBatch();
    CDeleteLogBatch(const CDeleteLogBatch&) = delete;
    CDeleteLogBatch& operator=(const CDeleteLogBatch&) = delete;

    // Adds the row of one generation of the batch (delete_time now) and
    // returns its entry.
    size_t Add(const std::string& sFileName, const extendfs::CDataHeader& header);
    // Entries of the batch.
    size_t Size() const { return m_Entries.size(); }
    // Whether a Write wrote rows (their commits did not wait for the disk:
    // the caller makes them durable before it answers, MakeDurable).
    bool WroteRows() const { return m_bWroteRows; }

    // Writes the pending rows of the entries added since the last Write: an
    // entry that a pending row of an earlier attempt names (same file name,
    // backup time, modification time and size) takes that row over, the
    // others get new ones in one statement.  A row that could not be written
    // is reported and its generation still goes.
    void Write();
    // The entry's generation went (deleted or hidden): its row stays.
    void Gone(size_t nEntry);
    // Confirms the rows of the entries that went and forgets those of the
    // written entries that did not (one transaction), then empties the
    // batch.
    void Finish();
    // Finish; then, with bConfirmEarlier (the directory was worked through
    // whole), confirms the pending rows of an earlier attempt that no entry
    // took over: their generations went before it was cut short.  Without
    // it they stay pending for the next attempt.
    void Close(bool bConfirmEarlier);

private:
    struct Entry {
        FileDeleteLogRecord record;
        int64_t nRowId = 0;    // its row once written or taken over
        bool bGone = false;
    };

    FileDeleteLogContext m_Context;
    std::string m_sDirName;
    CPendingDeleteRows& m_Pending;
    Report m_Report;
    std::vector<Entry> m_Entries;
    size_t m_nWritten = 0;              // entries [0, m_nWritten) went through Write
    bool m_bTaken = false;                      // m_Earlier came from m_Pending
    bool m_bWroteRows = false;
    std::vector<PendingFileDelete> m_Earlier;   // pending rows not yet taken over
};

}  // namespace deletion
