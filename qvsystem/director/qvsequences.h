// The director's stored id sequences in table qv_sequences: one row that the
// installation writes (the first row counts), read and updated without a
// condition, never inserted or deleted.  One column per stored kind (the
// table kSequenceColumns of qvsequences.cpp: account_id for kind 1 up to
// drill_id for kind 26; kinds 10 and 100 have none), and the largest key of
// each kind's table seeds it.
#pragma once

#include "qvsystem/director/sysidallocator.h"

class CQvSequencesStore : public ISysIdStore {
public:
    // Through the pooled connection of database 0 of the process's database
    // manager.  False when there is no connection or the query fails; a
    // missing row adds nothing.
    bool Load(std::map<int64_t, int64_t>& values) override;
    // One maximum query per seeding table; kind 11 takes the larger of its
    // two tables.  Nothing without a connection.
    void Seed(std::map<int64_t, int64_t>& seeds) override;
    // One update of the kind's column; false for a kind without a column,
    // without a connection or when the update fails.
    bool Save(int64_t nKind, int64_t nValue) override;
    // One update of the columns of the kinds in values.
    bool SaveAll(const std::map<int64_t, int64_t>& values) override;
};
