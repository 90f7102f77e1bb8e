// The standby-VM servers and hosts of tables vuv_servers and vuv_esx as the
// link reads them (sql/746_vuv_servers.sql), and the opening of a link for
// one host.
//
// Errors: a missing row "VUV_VUV_NOT_FOUND" (type 0x301); a failed query the
// database's error (type 0x304).  The host's password exists in clear only
// in an ESXLoginInfo (wiped when it goes) and in requests on the encrypted
// link; it never reaches a log line or an error text.
//
// No state, no locks; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CApiError;
class VUVConnection;

struct VUVServerAddress {
    std::string addr;
    int32_t port = 0;
};

// A host's login.  The password is the plain text's bytes (no zero byte
// among them), m_nPswLength of them, zero bytes after it.
struct ESXLoginInfo {
    static constexpr size_t kPswBuffer = 256;

    ESXLoginInfo() = default;
    ESXLoginInfo(const ESXLoginInfo& other) = default;
    ESXLoginInfo& operator=(const ESXLoginInfo& other) = default;
    ~ESXLoginInfo();

    std::string addr;
    std::string username;
    int32_t m_nPswLength = 0;
    char m_szPsw[kPswBuffer] = {};
    int64_t type = 0;
};

// The address and port of the vuv_servers row; false with the error set.
bool GetVUVServerAddress(int64_t nServerId, VUVServerAddress& server, CApiError& error);

// The login of the vuv_esx row, the password decoded from its stored form.
// A password that cannot be decoded leaves the decoder's error; one longer
// than the buffer holds (with a zero byte after it) "QVERR_INVALID_DATA_LEN".
// The caller tests the error's number afterwards (0: success).
void ReadESXLoginInfo(int64_t nHostId, ESXLoginInfo& login, CApiError& error);

// Reads the server's address and the host's login, then connects the link
// (the caller created it and holds it), which keeps the login.  False with
// the error of the first step that failed; nothing is opened when a row is
// missing.  A connect refused with "ERR_VUV_CONN_UPGRADE" also starts the
// server's upgrade (StartVUVAutoUpgradeAfterConnect, vuvupgrade.h); the
// error stays the connect's.
bool OpenVUVLinkForESXHost(const std::shared_ptr<VUVConnection>& pLink, int64_t nServerId, int64_t nHostId,
                           CApiError& error);
