// The operator's StoragePathConvert request (636, version 1): the names a
// person knows for the stored paths of log lines and error texts.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0.  Operation 0: one answer item per request item, in order, its
// path returned as sent and the names of the path's numbers
// (storagepath.h) filled as far as they are found:
// - an account id above 0: customer.account_num and company_name of that
//   account_id; no such customer: the item has its path alone;
// - a client id above 0: qvbox.qvbox_snum of that box_id of the customer;
//   no such client: the item ends with what it has;
// - account, client and set above 0: from the set's directory store (read
//   only) the set's name (entry (0, 0)), with an application the
//   application's name (entry (application, 0)), with a directory as well
//   the directory's name (entry (application, directory)); with file and
//   generation above 0 the stored generation's recorded name
//   (ReadStoredItemInfo, item kind the directory's type) and the
//   generation number.  Storage that cannot be read leaves its fields
//   empty and reports nothing.
// Every statement binds its values.  A path over kStoragePathLimit bytes:
// "QVERR_FAILED_TO_PARSE_PATH" (0x301), nothing listed (every path is
// checked before the first look-up).  A failed statement: the database
// error (0x304), the items before the failing one listed.  No items: an
// empty answer.  Another operation: "QVERR_INVALID_OPERATION".  Rights are
// the dispatcher's (any operator); needs neither listener nor dispatcher.
// Takes the stores' own mutexes only.  Any thread.
int OperOnStoragePathConvert(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);
