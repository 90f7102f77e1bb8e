// The report logos of table report_branding: BrandingItem (4958 version 1)
// adds, replaces or fetches one logo with its bytes, BrandingMeta (4956
// version 1) lists the logos without their bytes or deletes some.
//
// The bodies follow the operator frame (operframe.h): they answer 0 and
// report in the response's error; the listener is not used.  Rights are the
// dispatcher's (changes a data operator's, the fetch and the list any
// operator's).  Several logos may be marked default at once (the start-up
// seeding marks each seeded one).  No state, no locks; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operations:
//   0 adds a logo: the header's description and default mark (stored as
//     sent), the request's pieces joined in order as its bytes (logo_type 1, update_time now).
//   1 replaces description, default mark and bytes of the header's brand_id
//     (an id without a row changes nothing, the other logos' marks
//     neither, and is no error).
//   2 fetches the header's brand_id: the answer's header (brand_id,
//     description, is_default) and the bytes in pieces of 8000, the last
//     one holding the rest (an empty logo: no pieces).
// A non-zero default mark of 0 or 1 first clears the mark of every logo, in
// the one transaction of the insert or update: a failed write leaves the
// marks as they were.  Errors: joined bytes above 4 MiB
// "QVERR_LOGO_SIZE_TOO_LARGE" (nothing written); no memory for them
// "QVERR_NOT_ENOUGH_MEMORY" with the byte count; a fetch of an id without a
// row "QVERR_FAILED_FIND_IN_DB"; a failed statement the database error;
// without the header (or, for 0 and 1, the items) "QVERR_MISSING_PARAMETER";
// another operation "QVERR_INVALID_OPERATION".
int OperOnBrandingItem(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

// Operations:
//   0 deletes the logo of each request item's brand_id, in order; the first
//     failure ends the loop with the database error and the deletions before
//     it stay.  Deleting the default logo leaves no default.
//   1 lists every logo (brand_id, description, is_default) by description.
// Without the items the operation needs: "QVERR_MISSING_PARAMETER"; another
// operation "QVERR_INVALID_OPERATION".
int OperOnBrandingMeta(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
