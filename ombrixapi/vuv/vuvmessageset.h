// The standby-VM link's message set as data: every pair of message id and
// version the link knows (KeepAlive, MessageStatus and the eleven
// standby-VM messages), the operation codes each accepts with the parts
// that travel (API_FLAG_REQ_HEADER 1, _REQ_LIST 2, _RESP_HEADER 4,
// _RESP_LIST 8), and the makers of the request and response objects.  The
// factory and classifier that hand this to the transport are g_VUVCreator
// and g_VUVOperationManager (vuv/vuvlink.h); the test standby-VM server
// serves the same set; tests walk the rows.
//
// A request id is even; its response frame carries id + 1, while the
// response object is made with the request's id and version.  A version
// must match exactly.  Every known triple has its parts word on any link,
// logged in or not; a triple outside the set is kUnknownOperation on a
// logged-in link and kNotLoggedIn on another.
//
// No state, no locks: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class Abstract_Api_Structure;

namespace vuvmessageset {

// Message ids of the set.
enum : int32_t {
    kKeepAlive = 10,
    kDisk = 5238,
    kESXInfo = 5240,
    kFile = 5242,
    kMachine = 5244,
    kUpgrade = 5246,
    kVersion = 5248,
    kPower = 5282,
    kMessageStatus = 5562,
    kHyperVInfo = 5566,
    kHyperVDisk = 5578,
    kHyperVMachine = 5580,
    kMachineConfig = 5676,
};

// Results of OperationFlags that are not parts words.
constexpr int kUnknownOperation = -1;
constexpr int kNotLoggedIn = -2;

using Maker = Abstract_Api_Structure* (*)();

// One operation code, its parts word, and the name its senders add to the
// error of a failed exchange (null where the message has none).
struct OperationParts {
    int32_t nOperation;
    int32_t nParts;
    const char* pszName = nullptr;
};

// One message of the set.
struct Row {
    int32_t nId;
    int32_t nVersion;
    const char* pszName;
    OperationParts aOperations[9];
    uint8_t nOperations;
    Maker pfnRequest;
    Maker pfnResponse;
};

// The rows, in id order.
std::span<const Row> Rows();

// The row of (id, version), or null.
const Row* Find(int32_t nId, int32_t nVersion);

// The parts word of (id, version, operation); outside the set
// kUnknownOperation when bLoggedIn, else kNotLoggedIn.
int OperationFlags(bool bLoggedIn, int32_t nId, int32_t nVersion, int32_t nOperation);

// The name of the operation in error texts ("Op_VUVMachineOpen"); empty
// for an operation without one and outside the set.
const char* OperationName(int32_t nId, int32_t nVersion, int32_t nOperation);

// A new message of (id, version), owned by the caller, every field zero or
// empty: the request for direction 1, the response for any other value;
// null outside the set.
Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection);

}  // namespace vuvmessageset
