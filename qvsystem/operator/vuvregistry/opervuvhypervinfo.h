// The operator's VUVHyperVInfo (5566 v5): questions about a Hyper-V host
// (its folders, files and their properties) relayed to the standby-VM
// server that drives it.  Open to every logged-in operator.
//
// The request names the standby-VM server (m_lServerID, a vuv_servers row)
// and the host (m_lEsxID, a vuv_esx row).  The body opens an encrypted link
// to that server (vuv/vuvhosts.h), replaces whatever the operator sent as
// the host's address, user and password with the host row's, and forwards
// the request with its operation code; the standby-VM server's answer (or
// its error) fills the response.  The link is opened and closed for every
// request.
//
//   0, 2, 3, 4, 5  forwarded (parts as the operator table gives them)
//   1 and others   "QVERR_INVALID_OPERATION" once the link is open and the
//                  login read; nothing is sent (deleting on the host is for
//                  the standby-VM activities alone).  A code the operator
//                  table lacks is refused by the dispatcher before.
//
// Errors: "VUV_VUV_NOT_FOUND" for a server or host without a row (no link
// is tried); the link's errors (vuv/vuvlink.h); a stored password that
// cannot be decoded, the decoder's; one longer than the request's 128-byte
// password field holds with its closing zero byte "QVERR_INVALID_DATA_LEN",
// nothing sent.  The password is never logged nor answered.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The handler of the operator table.  Always 0.
int OperOnVUVHyperVInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
