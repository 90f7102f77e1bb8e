// The client record requests: Box_v2 (5690, version 2) and the older Box
// (256, version 39), which is converted to Box_v2 and back.
//
// Operations: 0 adds a client from the one item (SaveClient; its storage
// group must have a storage location; the two storage directories follow
// the commit), 2 updates the client of the one item's serial number
// (audited; clearing flag 0x200 needs the operator's password, see
// ConfirmOperatorPassword), 6 lists clients by serial number, else client
// id, else account number, else all, 7 the clients made from the template
// of the header's serial number (all without one), 8 answers setting 85.
// Header field 3 = 99 (kBoxModeCreationDate) makes the lists carry the
// creation date in place of the billing scale's end.  Operations 1, 3, 4,
// 5, 9 and 10 move the client through its life (operboxlifecycle.h); any
// other code "QVERR_INVALID_OPERATION".
//
// Errors (0x301): "QVERR_MISSING_PARAMETER" (0 and 2 without exactly one
// item), "QVERR_EXT_GROUP_EMPTY", "QVERR_FAILED_TO_GET_QVBOX_INFO" (2: no
// such client), "QVERR_PASSWORD_NOT_MATCH", "QVERR_DIRECTORY_CREATION_FAILED"
// (0: the client stays; the file system's own error when it gave one);
// database failures 0x304.  After an add or update: the storage-group cache
// and the director's customer list are dropped, every console gets
// TreeRefresh (6 added: account id, client id, the number; 7 changed:
// client id, account number, serial number), the client's record file is
// written again (its failure not reported), and a cluster's other nodes get
// event 5 with the operator's name.
//
// Always 0; runs on the connection's worker; no lock of its own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBox_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
// A Box request run as Box_v2 (no password: an update that clears flag
// 0x200 is refused) and its answer converted back; the billing link calls
// it too.
int OperOnBox(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
              Abstract_Api_Structure* pResponse, int nOperation);
