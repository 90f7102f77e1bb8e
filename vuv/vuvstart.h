// The start of a standby-machine restore of a client's backup set (activity
// type 166 when another node asks for it).
#pragma once

#include <cstdint>
#include <memory>

class CApiError;
class CGenericActivity;

// Reads the set's set_type from backup_sets (by box_id and req_id).  The
// restore activities of the standby sets (types 24, 32 and 29) are not
// built, so nothing is started for any set: true, no error, the out
// activity (when given) null.  False with the database's error when the
// type cannot be read.  nRestorePoint: a backup time (0: the newest);
// bSkipInvalid: a machine that fails its check is not restored.
bool StartVUVActivity(int64_t nClientId, int64_t nSetNumber, int64_t nRestorePoint, bool bSkipInvalid,
                      CApiError& error, std::shared_ptr<CGenericActivity>* ppActivity);
