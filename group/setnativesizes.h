// The native sizes of backup sets (rows of qvset_size) as the group
// exchanges them: the write of one GrpSetNativeSize item that both the
// handler of a member's list and the replication thread's exchange apply,
// and the replication thread's exchange itself.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class CApiError;
struct GrpSetNativeSizeList;

// Sets the sizes, generation counts and update time of the item's
// qvset_size row (item's box_id, req_id) and tells the director the set's
// native size.  False with the database's error.
bool WriteSetNativeSize(ApiDatabase& database, const GrpSetNativeSizeList& item, CApiError& error);

// The native-size exchange of one queued request (only while qv_config 20
// is on): this server's rows of the client (one set when nSetId is 1 or
// more) go to the member with GrpSetNativeSize, and the rows the member
// answers (its own, at least as new) are written here: only those of the
// request's client (and of its set, when one is given); another item of
// the answer changes nothing.  Failures go to the
// event log with sUser (the client's serial number) and "Replication"; the
// first failing write ends the exchange.
void ExchangeSetNativeSizes(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nMemberId,
                            const std::string& sUser);
