// The answer to GrpCheckLib from this server's library: whether it holds a
// library file of the asked full signature and size that the exchange's
// client may use, and under which public_files row.  Shared by the sides
// that answer it (the replication receiver, the healing checker).
// No state; any thread (a pooled system-database connection per call).
#pragma once

#include <cstdint>

class CApiError;
struct GrpCheckLibReq;
struct GrpCheckLibResp;

// Reads "SELECT pub_id, account_id, box_id, status, file_size, pub_date
// FROM public_files WHERE full_sig = :FullSig ORDER BY account_id, box_id"
// with the request's signature bound, and fills answer with the row
// ChooseLibraryFile (ombrixapi/records/grpcheckrecords.h) picks for the
// exchange's account and client at nNow (seconds since 1970); no row: every
// field 0.  False, answer all 0, with the database's failure (type 0x304)
// when the query fails.
bool FindGrpLibraryFile(const GrpCheckLibReq& request, int64_t nAccId, int64_t nBoxId, int64_t nNow,
                        GrpCheckLibResp& answer, CApiError& error);
