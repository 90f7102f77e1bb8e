// ESXInfo (5228, version 2): an ESX host's inventory and its login test,
// asked of a registered standby-VM server over a link opened for the
// request alone (vuv/vuvhosts.h: OpenVUVLinkForESXHost, vuv/vuvesxinfo.h).
//
//   0  the result number of the inventory path m_sPath (answer header)
//   1  the two-level listing under m_sPath: each entry (kind 2) followed by
//      its own entries (kind 6, with their values)
//   2  the top level of the inventory (kind 1); a nonzero result from the
//      host with its text in the header
//   3  the listing of a path of exactly two parts (slash or backslash
//      between them) with the kinds the server gives; any other path lists
//      nothing
//   4  the listing under m_sPath for the host's type, as answered
//   5  the login test: a failure is the host's number and text, type 3
//   6  the end of the work on the host
//
// Errors: "VUV_VUV_NOT_FOUND" for a server or host without a row (no link
// is tried, whatever the operation); the link's errors (vuv/vuvlink.h; an
// upgrade asked for by the server is started); a stored password that
// cannot be decoded, the decoder's; one longer than 32 bytes
// "QVERR_INVALID_DATA_LEN", nothing sent; these reach the operator in
// every operation.  A failed exchange with the standby-VM server reaches
// the operator only in operation 5 (as the host's, type 3); the others
// answer with what they collected (operation 0 result 0).  An operation
// outside 0 to 6, once the link is open, "QVERR_INVALID_OPERATION".  The password is never logged
// nor answered.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The handler of the operator table.  Always 0.
int OperOnESXInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
