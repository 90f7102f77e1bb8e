// Turns an ascending run of numeric ids into SQL conditions of bounded
// length.  Runs of four or more consecutive ids become
// "col BETWEEN a AND b" clauses, the other ids one "col IN (x,y,...)" list:
//
//   CIdRangeList list;
//   for (int64_t nId : ids) list.AddId(nId);       // ascending
//   list.Finish();
//   char szCondition[4096];
//   while (list.BuildCondition("id", szCondition, sizeof(szCondition)))
//       ... "DELETE FROM t WHERE " + szCondition ...
//
// Each call returns the next condition whose text fits the buffer, so long
// lists are split over several statements.  The column name is written into
// the SQL as it is: it must be a name from the program, never outside input.
// The list does not lock: one thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CIdRangeList {
public:
    using Range = std::pair<int64_t, int64_t>;  // first id, last id

    CIdRangeList() = default;

    // Both lists empty, cursors at the start, no open run.
    void Reset();

    // Adds the next id (ids come in ascending order): a repeat of the last id
    // is ignored, the id after it extends the open run, any other id closes
    // the run and opens a new one.  A closed run of four or more ids becomes
    // a range, shorter runs single ids.
    void AddId(int64_t nId);

    // Closes the open run: no more ids follow.
    void Finish();

    // Writes the next condition "(...)" into the buffer (always terminated
    // when the size is not 0) and returns true, or returns false with "()"
    // when nothing is left or nothing more fits.  Ranges and ids that do not
    // fit stay for a later call.
    bool BuildCondition(const char* pszColumn, char* pBuffer, size_t nSize);

    // True when every range and single id has been written into a condition.
    // After BuildCondition returned false, false here means the buffer was
    // too small for what is left.
    bool IsExhausted() const;

    const std::vector<Range>& Ranges() const { return m_Ranges; }
    const std::vector<int64_t>& SingleIds() const { return m_SingleIds; }

private:
    void CloseRun();

    std::vector<Range> m_Ranges;
    std::vector<int64_t> m_SingleIds;
    int64_t m_nRunStart = 0;
    int64_t m_nRunEnd = 0;
    bool m_bNoRun = true;       // no run is open
    bool m_bRunToClose = false;  // ids were added since the run was last closed
    size_t m_nRangeCursor = 0;
    size_t m_nIdCursor = 0;
};
