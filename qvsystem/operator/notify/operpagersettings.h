// The operator's PagerSettings request (378, version 14): the server's
// notification settings, the one row of notification_settings.
//
//   0  saves the request's first item over the row (condition 1=1) as an
//      audited update (table 30) under the login name, or, while the table
//      has no row, as an audited insert of it; no item, or an item whose
//      flag is -1, changes nothing.  modem is never written.  A
//      password field that is empty keeps the stored password; any other is
//      stored in the stored-secret form (system/notify/notifypasswords.h).
//      The audit remark lists no password.  After the save the process's
//      mail sender reads the settings again and, on a cluster, the other
//      nodes are told (event 2 with the login name).
//   1  nothing, no error
//   2  reads the row into one item (no row: no item); the passwords are
//      answered empty, never in any form
//   3  sends a test mail now to the header's fifth field: with the settings
//      of the request's first item (its empty SMTP password: the stored
//      one), without an item with the stored settings; subject and body name
//      this host, the server and the port, and a small text file (under the
//      temporary root) goes with it and is removed after.  No server or
//      sender address: "QVERR_NOTIFICATION_MAIL_NOT_SET"; no recipient:
//      "QVERR_MISSING_PARAMETER"; a file or mail failure: its error
//   other codes: "QVERR_INVALID_OPERATION"
//
// Database failures are type 0x304; always returns 0.  The save is
// serialised with every audited change by the audit manager; the test mail
// uses a sender of its own.  Rights are the dispatcher's.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnPagerSettings(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
