// The client record request's lifecycle operations (Box_v2 codes 1, 3, 4,
// 5, 9 and 10): each acts on the client of the header's serial number.
//
//   1  delete after an export into "Del Root" + serial number + "/": only
//      a client that exists and whose number is one path component
//      ("QVERR_FAILED_TO_GET_QVBOX_INFO" else, nothing touched); a
//      deactivated client (status 3) needs the operator's password
//      (ConfirmOperatorPassword, header field 10), any other one must never
//      have backed up and store nothing ("RODOZIRIZ_DELETE_CLIENT_ERR");
//      then the director's backup-set lock over the whole client (purpose
//      4), the directory when option bit 0 asks for it, and the export
//      (CQvMigExport, which takes the lock).  No row is changed here.
//   3  the status from header field 3.  To 3 (deactivate): no archive,
//      media or portable-media request may be open (the three
//      "RODOZIRIZ_FINISH_*" keys, in that order) and the backup-set lock
//      (purpose 28) must be granted before the status is written; a refused
//      lock answers its error and leaves the status as it was.
//   4  backup_status from header field 3; 0 also stamps clear_date.
//   5  with a new serial number: records the migration target (not
//      audited); without: reads it into the response header (and one empty
//      item) when the client exists.
//   9  status 4 and a registration window of header field 9's minutes.
//  10  clears the registration number only.
//
// Status and backup-status changes are audited (qvbox, table 10), drop the
// director's customer list and send every console TreeRefresh 7 with the
// serial number.  Database failures 0x304; the director's, the file
// system's and the export's errors are passed on.  Run on the connection's
// worker; the only lock taken is the director's backup-set lock.
#pragma once

#include <memory>

#include "ombrixapi/operator/clientrecordmessages.h"

class Api_Manager;
class Api_Server_Manager;

// True when nOperation is one of the codes above.
bool IsBoxLifecycleOperation(int nOperation);

// Runs lifecycle operation nOperation of the request header; the result
// and any error go into the response.
void RunBoxLifecycleOperation(Api_Server_Manager* pDispatcher, const std::shared_ptr<Api_Manager>& pManager,
                              const Box_v2Req& header, int nOperation, Box_v2_Response_Msg& response);
