// A protocol's messages, declared once as one table.  Each row names a
// message (id and version), the functions that create its request and its
// response, the body parts that travel for each operation code, whether the
// connection must be logged in, and the handler.  The table is the protocol's
// factory (Api_Creator), its operation classifier (Api_Operation_Manager) and
// the dispatcher's lookup (Api_Server_Manager::DispatchByTable); tests walk
// its rows.  Adding a message is one row plus its records:
//
//     const ApiMessageEntry kPingRows[] = {
//         QV_MESSAGE_ROW(Ping, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
//                        ApiAccess::kLoggedIn, &OnPing),
//     };
//     const CApiMessageTable& PingMessages() {
//         static const CApiMessageTable s_Table({kPingRows});
//         return s_Table;
//     }
//
// QV_MESSAGE_ROW(Ping, ...) takes Ping_Request_Msg and Ping_Response_Msg
// (QV_DECLARE_MESSAGE), which must agree on id and version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <vector>

#include "api/apicreator.h"
#include "api/apioperationmanager.h"
#include "process/apiservermanager.h"

// Creates an empty message; the caller owns it.
using ApiMessageMaker = Abstract_Api_Structure* (*)();

// One operation code of a message and the parts that travel with it (the
// API_FLAG_REQ_* / API_FLAG_RESP_* bits of api/apimanager.h).
struct ApiOperationParts {
    int32_t nOperation;
    int32_t nFlags;
};

// An operation code that stands for every code not listed before it.
constexpr int32_t kAnyOperation = INT32_MIN;

// The operations of one message: a short constant list.
class ApiOperations {
public:
    static constexpr size_t kMax = 12;

    constexpr ApiOperations() = default;
    constexpr ApiOperations(std::initializer_list<ApiOperationParts> list) {
        if (list.size() > kMax) throw "too many operations in one row";
        for (const ApiOperationParts& parts : list) m_aParts[m_nCount++] = parts;
    }

    // The flags of the operation; -1 for one the message does not define.
    constexpr int Flags(int nOperation) const {
        for (size_t i = 0; i < m_nCount; ++i)
            if (m_aParts[i].nOperation == nOperation || m_aParts[i].nOperation == kAnyOperation)
                return m_aParts[i].nFlags;
        return -1;
    }
    constexpr size_t Count() const { return m_nCount; }
    constexpr const ApiOperationParts& operator[](size_t i) const { return m_aParts[i]; }

private:
    ApiOperationParts m_aParts[kMax] = {};
    size_t m_nCount = 0;
};

// The rights of a message's operations: the same short list, each value the
// role bits of which the caller must hold one (kRightAnyone: none), read by
// the dispatchers that check roles (the operator protocol's; the others
// carry no rights).  Flags() of an operation not listed is -1
// (kRightUnstated): the dispatcher decides what it needs.
using ApiRights = ApiOperations;
constexpr int32_t kRightAnyone = 0;
constexpr int32_t kRightUnstated = -1;

// Who may make a request.
enum class ApiAccess : uint8_t {
    kAny,       // every connection
    kLoggedIn,  // only a connection whose dispatcher is logged in (else -2)
};

struct ApiMessageEntry {
    int32_t nMessageId;
    int32_t nVersion;
    ApiMessageMaker pfnRequest;
    ApiMessageMaker pfnResponse;
    ApiOperations operations;
    ApiAccess eAccess;
    // Null: the dispatcher has no handler (the request is answered
    // "QVERR_OPERATION_UNKNOWN"; it is taken elsewhere or only sent).
    ApiHandlerFunc pfnHandler;
    // The roles each operation needs (empty: none stated).
    ApiRights rights;
};

template <class Request, class Response>
constexpr ApiMessageEntry MessageRow(ApiOperations operations, ApiAccess eAccess, ApiHandlerFunc pfnHandler,
                                     ApiRights rights = {}) {
    static_assert(Request::MESSAGE_ID == Response::MESSAGE_ID && Request::MESSAGE_VERSION == Response::MESSAGE_VERSION,
                  "request and response of a row have one id and version");
    return {Request::MESSAGE_ID, Request::MESSAGE_VERSION, &Request::Create, &Response::Create, operations, eAccess,
            pfnHandler, rights};
}

// A row for Name_Request_Msg / Name_Response_Msg: (operations, access,
// handler[, rights]).
#define QV_MESSAGE_ROW(Name, ...) MessageRow<Name##_Request_Msg, Name##_Response_Msg>(__VA_ARGS__)

class CApiMessageTable : public Api_Creator, public Api_Operation_Manager {
public:
    // The rows of one or more arrays, in order; of two rows with one id and
    // version the first counts (tests check that there are none).
    CApiMessageTable(std::initializer_list<std::span<const ApiMessageEntry>> parts);
    CApiMessageTable(const CApiMessageTable&) = delete;
    CApiMessageTable& operator=(const CApiMessageTable&) = delete;

    // The row of (id, version); null when the protocol does not know it.
    const ApiMessageEntry* Find(int nMessageId, int nVersion) const;
    // Every row, in declaration order.
    const std::vector<const ApiMessageEntry*>& Entries() const { return m_Rows; }

    // Api_Creator: the request for direction 1 (kRequest), else the response.
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
    // Api_Operation_Manager: the operation's flags; -1 for an unknown message
    // or operation; -2 for a message that needs a logged-in connection when
    // the dispatcher (possibly null) is not logged in.
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;

private:
    static uint64_t Key(int nMessageId, int nVersion) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(nMessageId)) << 32) | static_cast<uint32_t>(nVersion);
    }

    std::vector<const ApiMessageEntry*> m_Rows;
    std::unordered_map<uint64_t, const ApiMessageEntry*> m_Index;
};
