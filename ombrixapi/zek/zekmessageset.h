// The archiving link's message set as data: every pair of message id and
// version the link knows, the operation codes each accepts with the parts
// that travel (API_FLAG_REQ_HEADER 1, _REQ_LIST 2, _RESP_HEADER 4,
// _RESP_LIST 8), and which messages pass before a link is logged in.  The
// factory and classifier objects that hand this to the transport are
// g_ZekCreator and g_ZekOperationManager (system/links/zekprotocol.h);
// tests walk the rows.
//
// A request id is even; its response frame carries id + 1.  Every row has
// its two makers: the factory builds the whole set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class Abstract_Api_Structure;

namespace zekmessageset {

// Message ids of the set.
enum : int32_t {
    kKeepAlive = 10,
    kCertificate = 4082,
    kListUnregSystems = 4146,
    kLogin = 4150,
    kJobSelectAccount = 4156,
    kJobSelectClient = 4158,
    kJobSelectBackupSet = 4160,
    kJobInitialise = 4162,
    kJobStartArchiving = 4184,
    kJobScanDir = 4186,
    kJobScanFile = 4188,
    kJobGeneration = 4190,
    kJobLibrary = 4192,
    kJobFileData = 4194,
    kJobControl = 4212,
    kCheckVer = 4260,
    kSize = 4270,
    kJobDataQueue = 4324,
    kJobTerminated = 4328,
    kJobCheckFileEncryption = 4796,
    kMaxChainLen = 5214,
    kUpdateClientStatus = 5480,
    kMessageStatus = 5562,
    kUpdateClientStatusV2 = 5744,
};

// Results of OperationFlags that are not parts words.
constexpr int kUnknownOperation = -1;
constexpr int kNotLoggedIn = -2;

using Maker = Abstract_Api_Structure* (*)();

// One operation code and its parts word.
struct OperationParts {
    int32_t nOperation;
    int32_t nParts;
};

// One message of the set.
struct Row {
    int32_t nId;
    int32_t nVersion;
    OperationParts aOperations[3];
    uint8_t nOperations;
    bool bBeforeLogin;  // passes on a link that is not logged in
    Maker pfnRequest;
    Maker pfnResponse;
};

// The rows, in id order.
std::span<const Row> Rows();

// The row of (id, version), or null.
const Row* Find(int32_t nId, int32_t nVersion);

// The parts word of (id, version, operation).  A message that passes before
// login answers on every link; on a link that is not logged in every other
// triple is kNotLoggedIn; otherwise a triple outside the set is
// kUnknownOperation.
int OperationFlags(bool bLoggedIn, int32_t nId, int32_t nVersion, int32_t nOperation);

// A new message of (id, version), owned by the caller: the request for
// direction 1, the response for any other value; null outside the set.
Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection);

}  // namespace zekmessageset
