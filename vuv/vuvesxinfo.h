// The ESX information requests (VDRESXInfo) that this server sends a
// standby-VM server about one registered ESX host, with the host's login
// read from vuv_esx: each sender builds its own request, puts the host's
// user name and password into it and waits for the answer on a link opened
// for the host (OpenVUVLinkForESXHost, vuvhosts.h).
//
// Errors: those of reading the login (vuvhosts.h; a password longer than
// the request's 32 bytes "QVERR_INVALID_DATA_LEN", type 0x301), then nothing
// is sent; a failed exchange: the answer's error number and text, type
// 0x301.  The password reaches no log line and no error text.
//
// No state, no locks; any thread, with a link of the caller's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/vuv/vuvesxmessages.h"

class CApiError;
class VUVConnection;

// Puts the host's user name and password into the request (the password
// field cleared first).  False with the error of reading the login.
bool FillESXLogin(VDRESXInfo_Request_Msg& request, int64_t nHostId, CApiError& error);

// Sends VDRESXInfo nOperation with the host's login, the ESX address, path
// and number fields as given, and the answer into answer.  False with the
// error when the login cannot be read or the exchange fails; a failed
// exchange goes to *pExchangeError instead when it is given (here and
// below).
bool SendESXInfo(VUVConnection& link, int64_t nHostId, int32_t nOperation, const std::string& sEsxAddress,
                 const std::string& sPath, int64_t nNumber, VDRESXInfo_Response_Msg& answer, CApiError& error,
                 CApiError* pExchangeError = nullptr);

// Operation 4 for the path with the host's type as the number: the answer's
// items as they come (empty on an error).
std::vector<VDRESXInfoList> ListESXItems(VUVConnection& link, const std::string& sPath, int64_t nHostId,
                                         CApiError& error, CApiError* pExchangeError = nullptr);

// Operation 5 for the path: appends every answered item as kind 4 with its
// name and value 0.  True on a successful exchange, also without items.
bool AppendESXOp5Items(std::vector<VDRESXInfoList>& items, VUVConnection& link, const std::string& sPath,
                       int64_t nHostId, CApiError& error);

// Operation 6, the login test.  A nonzero result from the host: its code
// and result text, type 3.
bool TestESXLogin(VUVConnection& link, int64_t nHostId, CApiError& error);

// Operation 7, which the standby-VM server takes as the end of the work on
// the host; its answer is not looked at.
void SendESXInfoOp7(VUVConnection& link, int64_t nHostId, CApiError& error, CApiError* pExchangeError = nullptr);
