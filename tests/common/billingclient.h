// A billing service for tests: the connecting side of a billing connection
// (an operator console over the test key's encrypted channel) with records
// of its own, written from the wire formats of the billing messages rather
// than taken from the server's record headers, so that a server record that
// drifts from the format shows as a failed case.  Every row is open to any
// operation code, so that whatever refuses a request is the server.
//
//   CBillingTestClient billing;
//   ASSERT_TRUE(billing.Connect(nBillingPort, error));
//   CBillingTestClient::Version version;
//   CApiError answer = billing.CheckVersion({13, 2, 0, 0}, version);
//   EXPECT_EQ(billing.Console().Send(10, 1, 1), ...);   // any row, any operation
//   CApiError login = billing.LoginCookie(2, "cookie");   // log in
//
// Configuration values (5304) send a list and take one back with operation
// 1, send one alone with operation 0; the tools request (4820) sends
// nothing and takes its header back:
//
//   BillingClientConfig_Request_Msg ask;  BillingClientConfig_Response_Msg got;
//   ask.m_Items.push_back({20});
//   CApiError result = billing.Console().Call(ask, got, 1);
//   CBillingTestClient::TunnelAnswer answer;
//   CApiError error = billing.Tunnel({5562, 1, 0, FromHex("000001ac00000000")}, answer);
//
// Later billing messages join as rows of BillingTestClientMessages() with
// their records here.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/operatorconsole.h"
#include "ombrixapi/api_message.h"
#include "process/apimessagetable.h"

namespace billingclient {

// Version check (4690, version 1): four XDR int32 each way.
struct CheckVersionFields {
    int32_t m_n1 = 0, m_n2 = 0, m_n3 = 0, m_n4 = 0;
    static const ApiRecordLayout& Layout();
};
struct NoFields {
    static const ApiRecordLayout& Layout();
};
// A configuration value (5304, version 1, the list both ways): id, name,
// a number passed through, value, constraint, text (int32 id and number,
// UTF-16 texts), state (int32).
struct ConfigValueFields {
    int32_t m_nId = 0;
    std::string m_sName;
    int32_t m_nSpare = 0;
    std::string m_sValue;
    std::string m_sConstraint;
    std::string m_sText;
    int32_t m_nState = 0;
    static const ApiRecordLayout& Layout();
};
// The tools answer (4820, version 2, the response's header): 6 bytes
// without a count, an int32 stamp, two doubles.
struct ToolsFields {
    char m_Block[6] = {};
    int32_t m_nStamp = 0;
    double m_dCapacity = 0;
    double m_dUsed = 0;
    static const ApiRecordLayout& Layout();
};
// Login cookie (4700, version 2): request int32 spare value, then the
// cookie as int32 count and bytes padded to 4 (room for more than the
// server keeps, so that a longer one can be sent); response int32
// billing_option, for operation 0 only.
struct LoginCookieFields {
    static constexpr int kRoom = 1024;
    int32_t m_nSpare = 0;
    int32_t m_nLength = 0;
    char m_Cookie[kRoom] = {};
    static const ApiRecordLayout& Layout();
};
struct LoginCookieAnswer {
    int32_t m_nBillingOption = 0;
    static const ApiRecordLayout& Layout();
};

// WexMessageMarshaller (4780, version 3).  Request header: five XDR int32
// (a spare number, the carried id, version, operation and body size) and
// two UTF-16 strings (the GUI's version, a spare text); response header:
// the body size; both lists: chunks, an opaque of at most 32,800 bytes.
struct WexRequestHead {
    int32_t m_nSpare = 0, m_nId = 0, m_nVersion = 0, m_nOperation = 0, m_nSize = 0;
    std::string m_sGuiVersion;
    std::string m_sSpareText;
    static const ApiRecordLayout& Layout();
};
struct WexAnswerHead {
    int32_t m_nSize = 0;
    static const ApiRecordLayout& Layout();
};
struct WexChunk {
    static constexpr size_t kBytes = 32800;
    int32_t m_nLength = 0;
    char m_Data[kBytes] = {};
    static const ApiRecordLayout& Layout();
};

}  // namespace billingclient

QV_DECLARE_MESSAGE(BillingClientCheckVersion_Request_Msg, billingclient::CheckVersionFields, billingclient::NoFields,
                   4690, 1);
QV_DECLARE_MESSAGE(BillingClientCheckVersion_Response_Msg, billingclient::CheckVersionFields,
                   billingclient::NoFields, 4690, 1);
QV_DECLARE_MESSAGE(BillingClientWex_Request_Msg, billingclient::WexRequestHead, billingclient::WexChunk, 4780, 3);
QV_DECLARE_MESSAGE(BillingClientWex_Response_Msg, billingclient::WexAnswerHead, billingclient::WexChunk, 4780, 3);

QV_DECLARE_MESSAGE(BillingClientConfig_Request_Msg, billingclient::NoFields, billingclient::ConfigValueFields, 5304,
                   1);
QV_DECLARE_MESSAGE(BillingClientConfig_Response_Msg, billingclient::NoFields, billingclient::ConfigValueFields, 5304,
                   1);
QV_DECLARE_MESSAGE(BillingClientTools_Request_Msg, billingclient::NoFields, billingclient::NoFields, 4820, 2);
QV_DECLARE_MESSAGE(BillingClientTools_Response_Msg, billingclient::ToolsFields, billingclient::NoFields, 4820, 2);
QV_DECLARE_MESSAGE(BillingClientLoginCookie_Request_Msg, billingclient::LoginCookieFields, billingclient::NoFields,
                   4700, 2);
QV_DECLARE_MESSAGE(BillingClientLoginCookie_Response_Msg, billingclient::LoginCookieAnswer,
                   billingclient::NoFields, 4700, 2);

// The client side's rows: KeepAlive, MessageStatus and the billing messages
// above, every operation code allowed (the login cookie's response record
// read for operation 0 only, as the format has it).
CApiMessageTable& BillingTestClientMessages();
// Those rows, for a table of a test's own that adds more messages (the
// operator requests the billing link runs, for one).
std::span<const ApiMessageEntry> BillingTestClientRows();

class CBillingTestClient {
public:
    using Version = std::array<int32_t, 4>;

    // One operator request to tunnel: the carried (id, version, operation)
    // and its body (the carried records' bytes), cut into chunks of
    // nChunkBytes (32,800 as the billing side cuts them; others to send
    // malformed requests); nSize: the body size sent (kBodySize: the
    // body's).
    static constexpr int64_t kBodySize = INT64_MIN;
    struct Tunnelled {
        int32_t nId = 0;
        int32_t nVersion = 0;
        int32_t nOperation = 0;
        std::vector<unsigned char> body;
        std::string sGuiVersion = "13.2.0.0";
        int64_t nSize = kBodySize;
        size_t nChunkBytes = billingclient::WexChunk::kBytes;
    };
    // What came back: the body size announced, the chunks' lengths and the
    // chunks joined.
    struct TunnelAnswer {
        int32_t nSize = 0;
        std::vector<int32_t> chunkLengths;
        std::vector<unsigned char> body;
    };
    // The carrier request of the tunnelled request, as the billing side
    // builds it.
    static void BuildTunnel(const Tunnelled& sent, BillingClientWex_Request_Msg& request);
    // The answer's body size, chunks and body.
    static TunnelAnswer ReadTunnelAnswer(const BillingClientWex_Response_Msg& response);

    CBillingTestClient() : m_Console(BillingTestClientMessages()) {}
    // Over a table of the test's that holds BillingTestClientRows() and more
    // (it must outlive the client).
    explicit CBillingTestClient(CApiMessageTable& table) : m_Console(table) {}

    // Connects to the port on 127.0.0.1 (encrypted) from pszSource (a
    // loopback address such as "127.0.0.2"; null: the system's choice);
    // false with the error.
    bool Connect(int nPort, CApiError& error, const char* pszSource = nullptr);

    // One version check with the four numbers and the operation; the
    // answer's error, and the server's version in answer when it has none.
    CApiError CheckVersion(const Version& sent, Version& answer, int nOperation = 0);
    // One WexMessageMarshaller request with the operation; the answer's
    // error, and what it carried in answer.
    CApiError Tunnel(const Tunnelled& sent, TunnelAnswer& answer, int nOperation = 0);

    // One login-cookie request with the cookie's bytes (at most
    // LoginCookieFields::kRoom) and the operation; the answer's error, and
    // for operation 0 the answer's billing_option in *pOption when it has
    // none.
    CApiError LoginCookie(int nOperation, const std::string& sCookie, int32_t* pOption = nullptr,
                          int32_t nSpare = 0);

    COperatorConsole& Console() { return m_Console; }

private:
    COperatorConsole m_Console;
};
