#include "process/transportmessages.h"

#include "api/apimanager.h"
#include "ombrixapi/records/transportrecords.h"

namespace {

constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;

// NotifyMsg last: TransportAnsweredRows() are the rows before it.
constexpr ApiMessageEntry kRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(MessageStatus, {{kAnyOperation, kHeaders}}, ApiAccess::kAny,
                   &Api_Server_Manager::OnMessageStatus),
    QV_MESSAGE_ROW(NotifyMsg, {{kAnyOperation, kHeaders | API_FLAG_REQ_LIST}}, ApiAccess::kAny, nullptr),
};

}  // namespace

std::span<const ApiMessageEntry> TransportMessageRows()
{
    return kRows;
}

std::span<const ApiMessageEntry> TransportAnsweredRows()
{
    return std::span<const ApiMessageEntry>(kRows).first(2);
}

CApiMessageTable& TransportMessages()
{
    static CApiMessageTable s_Table({kRows});
    return s_Table;
}
