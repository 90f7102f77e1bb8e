// Layouts and the message set of the native-archive link.
#include "ombrixapi/records/nativearchivelink.h"

#include "ombrixapi/records/secrettext.h"
#include "ombrixapi/records/transportrecords.h"

// Lays out the records of the archive link and holds its message set as code. Create builds the
// message object for an id, version and direction, and OperationFlags tells which headers and
// lists an operation carries. Both accept the same ids and versions, so a message added to one
// needs its entry in the other. They share no state, and the caller owns what Create returns. The
// login record alone has a destructor of its own, which clears the key.
NativeArchiveLoginReq::~NativeArchiveLoginReq()
{
    // The string's own destructor runs after this body, so the text is still there to clear. Each
    // copy of the record clears its own string.
    WipeSecretText(m_sArchiveKey);
}

QV_RECORD_FIELDS(NativeArchiveLoginReq, QV_INT32(m_lOne), QV_WSTRING(m_sVersion), QV_WSTRING(m_sMinVersion),
                 QV_WSTRING(m_sHostName), QV_WSTRING(m_sArchiveKey));
QV_RECORD_FIELDS(NativeArchiveLoginResp, QV_WSTRING(m_sLoginText));
QV_RECORD_FIELDS(NativeArchiveLoginList);

QV_DEFINE_MESSAGE(NativeArchiveLogin_Request_Msg);
QV_DEFINE_MESSAGE(NativeArchiveLogin_Response_Msg);

QV_RECORD_FIELDS(NativeArchiveRequestReq, QV_WSTRING(m_sAccountNumber), QV_WSTRING(m_sCompanyName),
                 QV_WSTRING(m_sBoxSnum), QV_WSTRING(m_sDescription), QV_WSTRING(m_sRequestText),
                 QV_INT32(m_lRequestNumber), QV_INT32(m_lReserved1), QV_DOUBLE(m_dReserved2), QV_INT32(m_lThreadDir),
                 QV_INT32(m_lThreadSingle), QV_INT32(m_lThreadMulti));
QV_RECORD_FIELDS(NativeArchiveRequestResp, QV_WSTRING(m_sText), QV_INT32(m_lValue));
QV_RECORD_FIELDS(NativeArchiveRequestList);
QV_DEFINE_MESSAGE(NativeArchiveRequest_Request_Msg);
QV_DEFINE_MESSAGE(NativeArchiveRequest_Response_Msg);

QV_RECORD_FIELDS(NativeArchiveDirReq, QV_WSTRING(m_sPath));
QV_RECORD_FIELDS(NativeArchiveDirResp, QV_INT32(m_lDirId));
QV_RECORD_FIELDS(NativeArchiveDirList, QV_WSTRING(m_sName), QV_DOUBLE(m_dValue));
QV_DEFINE_MESSAGE(NativeArchiveDir_Request_Msg);
QV_DEFINE_MESSAGE(NativeArchiveDir_Response_Msg);

QV_RECORD_FIELDS(NativeArchiveFileReq, QV_INT32(m_lDirId), QV_INT32(m_lHandle), QV_WSTRING(m_sName),
                 QV_INT32(m_lChunk), QV_FIXED_BYTES(m_Md5), QV_INT32(m_lReserved), QV_DOUBLE(m_dLength),
                 QV_COUNTED_BYTES(m_nDataLength, m_Data));
QV_RECORD_FIELDS(NativeArchiveFileResp, QV_INT32(m_lHandle));
QV_RECORD_FIELDS(NativeArchiveFileList);
QV_DEFINE_MESSAGE(NativeArchiveFile_Request_Msg);
QV_DEFINE_MESSAGE(NativeArchiveFile_Response_Msg);

QV_RECORD_FIELDS(NativeArchiveCompleteReq, QV_INT32(m_lComplete), QV_INT32(m_lReserved1), QV_DOUBLE(m_dReserved2));
QV_RECORD_FIELDS(NativeArchiveCompleteResp, QV_INT32(m_lValue));
QV_RECORD_FIELDS(NativeArchiveCompleteList);
QV_DEFINE_MESSAGE(NativeArchiveComplete_Request_Msg);
QV_DEFINE_MESSAGE(NativeArchiveComplete_Response_Msg);

QV_RECORD_FIELDS(NativeArchiveQueueReq, QV_INT32(m_lState));
QV_RECORD_FIELDS(NativeArchiveQueueResp);
QV_RECORD_FIELDS(NativeArchiveQueueList);

namespace nativearchiveset {
namespace {

// The queue messages have no named classes.
QV_DECLARE_MESSAGE(QueueRequest, NativeArchiveQueueReq, NativeArchiveQueueList, kQueue, 1);
QV_DECLARE_MESSAGE(QueueResponse, NativeArchiveQueueResp, NativeArchiveQueueList, kQueue, 1);
QV_DEFINE_MESSAGE(QueueRequest);
QV_DEFINE_MESSAGE(QueueResponse);

template <class Req, class Resp>
Abstract_Api_Structure* Make(bool bRequest)
{
    // The two classes are different pointer types, so one arm is cast to the base to give the
    // conditional expression a common type.
    return bRequest ? static_cast<Abstract_Api_Structure*>(new Req()) : new Resp();
}

}  // namespace

Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection)
{
    const bool bRequest = nDirection == 1;
    // Tested before the general version check, because only the file message is at version 2:
    // (5496, 2) builds an object, while (5496, 1) and (5490, 2) give null.
    if (nId == kFile)
        return nVersion == 2 ? Make<NativeArchiveFile_Request_Msg, NativeArchiveFile_Response_Msg>(bRequest) : nullptr;
    if (nVersion != 1)
        return nullptr;
    switch (nId) {
    case kKeepAlive: return Make<KeepAlive_Request_Msg, KeepAlive_Response_Msg>(bRequest);
    case kLogin: return Make<NativeArchiveLogin_Request_Msg, NativeArchiveLogin_Response_Msg>(bRequest);
    case kRequest: return Make<NativeArchiveRequest_Request_Msg, NativeArchiveRequest_Response_Msg>(bRequest);
    case kDir: return Make<NativeArchiveDir_Request_Msg, NativeArchiveDir_Response_Msg>(bRequest);
    case kComplete: return Make<NativeArchiveComplete_Request_Msg, NativeArchiveComplete_Response_Msg>(bRequest);
    case kQueue: return Make<QueueRequest, QueueResponse>(bRequest);
    case kMessageStatus: return Make<MessageStatus_Request_Msg, MessageStatus_Response_Msg>(bRequest);
    default: return nullptr;
    }
}

int OperationFlags(int32_t nId, int32_t nVersion, int32_t nOperation)
{
    if (nId == kFile) {
        if (nVersion != 2)
            return -1;
        // As unsigned, a negative operation becomes a large number, matches no chunk kind and ends
        // in the default like any unknown one.
        switch (static_cast<uint32_t>(nOperation)) {
        case kChunkMiddle:
        case kChunkWhole:
        case kChunkCutShort:
        case kChunkLast: return 1;  // one-way: request header only
        // 5 is 1 + 4: the answer's header brings the handle that the later chunks must carry.
        case kChunkFirst: return 5;
        default: return -1;
        }
    }
    // Apart from file chunks, operation 0 is the only one; kDir with operation 1 gives -1.
    if (nVersion != 1 || nOperation != 0)
        return -1;
    switch (nId) {
    // 0 is a valid result, a message with no header or list either way, so callers must test for
    // -1 and not for zero.
    case kKeepAlive: return 0;
    case kLogin:
    case kRequest:
    case kComplete:
    case kMessageStatus: return 5;  // request header, response header
    // 13 is 1 + 4 + 8. Bit 1 is set in none of the results here, so no request of this link
    // carries a list.
    case kDir: return 13;            // and the answer's list of held names
    case kQueue: return 1;           // never answered
    default: return -1;
    }
}

}  // namespace nativearchiveset
