// EscrowEncKey (4426, version 1): the escrow of a backup client's
// encryption keys on the server (table qvbox_enckey, one row per client).
//
//   operation 1  the state: configuration id -21 (bit 1 escrow enabled, bit 2
//                mandatory), plus 0x20 when an account key and 0x10 when the
//                client's own key is held (the latter also opens the
//                session's key-escrow gate);
//   operation 3  withdraws the client's row, refused with
//                "QVERR_KEY_ESCROW_CANNOT_DELETE" while escrow is enabled and
//                mandatory;
//   0 and 2      store the request's keys: refused with
//                "RODOZIRIZ_ESCROWKEY_DISABLED_ERR" while escrow is not
//                enabled or the installation has no escrow transport key
//                (util/config/escrowtransportkey.h); a key block whose length
//                byte is above 112 with "QVERR_INVALID_DATA_LEN", before
//                anything is deciphered.  Each block is deciphered with the
//                transport key (AES-128-CBC, zero IV, its length rounded up
//                to whole blocks); the keys are stored as stored-secret texts
//                (aes-256-cbc$...) with the time, an absent or empty key as
//                NULL; then the session's gate opens.  A cipher or coder
//                failure writes nothing.
//   others       "QVERR_INVALID_OPERATION".
//
// Plain key bytes live only in buffers that are wiped before they are
// released; no key, plain or stored, reaches an error text, a log or the
// response.  Returns 0; failures are in the response's error.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

int SysOnEscrowEncKey(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);

// One key block of the request (length byte, then the enciphered key)
// deciphered under the 16-byte transport key and turned into its stored
// text; an empty key gives an empty text.  False with the error:
// "QVERR_INVALID_DATA_LEN" for a length byte above 112 (nothing deciphered),
// the cipher's or the coder's failure otherwise.
bool StoredEscrowKey(const char (&block)[128], const unsigned char* pTransportKey, std::string& sStored,
                     CApiError& error);
