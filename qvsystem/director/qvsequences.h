// The director's stored id sequences in table qv_sequences: one row that the
// installation writes (the first row counts), read and updated without a
// condition, never inserted or deleted.  Columns account_id, box_id, pub_id
// and loc_id hold the kinds 1 to 4 of CQvDirector.
#pragma once

#include "qvsystem/director/director.h"

class CQvSequencesStore : public ISysIdStore {
public:
    // Through the pooled connection of database 0 of the process's database
    // manager.  False when there is no connection or the query fails; a
    // missing row adds nothing.
    bool Load(std::map<int32_t, int64_t>& values) override;
    // One update of the kind's column; false for a kind without a column,
    // without a connection or when the update fails.
    bool Save(int32_t nKind, int64_t nValue) override;
};
