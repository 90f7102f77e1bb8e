// What the customer import writes in batches: many records' rows in one
// statement over arrays (the database takes them apart with unnest), and
// the same records one statement each when the batch's statement fails.
//
// A batch's statement is a single statement outside any transaction, so it
// writes all of its rows or none; when it fails, the records are written
// again one by one with the statement each record had on its own, in their
// order, which leaves the rows and the errors that writing them one by one
// leaves.  Callers gather a batch only where nothing else reads or writes
// the rows in between.
//
// No state beyond the caller's; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CApiError;

namespace migimport {

// Records gathered into one statement at most (a batch's arrays stay well
// below a megabyte for the record kinds batched).
constexpr size_t kBatchRows = 1000;

// An array literal ("{1,2}", "{\"a\",NULL}") of one column of a batch,
// bound as a text and cast to the column's array type in the statement.
class CArrayLiteral {
public:
    void Add(int64_t nValue);
    // A text element, quoted (NUL ends a text, as in the records).
    void Add(std::string_view sValue);
    // Bytes as a text of hex digits (the statement decodes them).
    void AddHex(const void* pData, size_t nLength);
    void AddNull();
    // The literal; "{}" when nothing was added.
    std::string Text() const { return m_sText + "}"; }

private:
    void Separate();

    std::string m_sText = "{";
    size_t m_nCount = 0;
};

// Writes nCount gathered records: fnBatch writes all of them in one
// statement (false: it wrote nothing); when it fails, fnRecord writes
// records 0 to nCount - 1 in order, each on its own, and the first that
// returns false ends the writing with its error (false).  Nothing gathered:
// true, no call.
bool WriteBatch(size_t nCount, const std::function<bool()>& fnBatch,
                const std::function<bool(size_t, CApiError&)>& fnRecord, CApiError& error);

// Records of one kind gathered while the dump is read: written as a batch
// whenever kBatchRows are gathered, before a record whose key is gathered
// already (so that a later record of a client still overrides an earlier
// one), and once the reading has ended.
template <class TRow>
class CRecordBatch {
public:
    using BatchWriter = std::function<bool(const std::vector<TRow>&)>;
    using RecordWriter = std::function<bool(const TRow&, CApiError&)>;

    CRecordBatch(BatchWriter fnBatch, RecordWriter fnRecord)
        : m_fnBatch(std::move(fnBatch)), m_fnRecord(std::move(fnRecord))
    {
    }

    // False with the error of the first record that failed when a batch was
    // written.
    bool Add(TRow row, CApiError& error)
    {
        m_rows.push_back(std::move(row));
        return m_rows.size() < kBatchRows || Flush(error);
    }
    bool Add(int64_t nKey, TRow row, CApiError& error)
    {
        if (!m_keys.insert(nKey).second) {
            if (!Flush(error))
                return false;
            m_keys.insert(nKey);
        }
        return Add(std::move(row), error);
    }
    bool Flush(CApiError& error)
    {
        const bool bWritten = WriteBatch(
            m_rows.size(), [this] { return m_fnBatch(m_rows); },
            [this](size_t i, CApiError& recordError) { return m_fnRecord(m_rows[i], recordError); }, error);
        m_rows.clear();
        m_keys.clear();
        return bWritten;
    }
    // The reading's end (bRead its result, error its error): what is
    // gathered is written; false with the first failure, a record's (those
    // came before the reading failed) else the reading's.
    bool Finish(bool bRead, CApiError& error)
    {
        CApiError writeError;
        if (!Flush(writeError)) {
            error = writeError;
            return false;
        }
        return bRead;
    }

private:
    BatchWriter m_fnBatch;
    RecordWriter m_fnRecord;
    std::vector<TRow> m_rows;
    std::set<int64_t> m_keys;
};

}  // namespace migimport
