// The backup client's side of a deletion session over a test client
// connection (common/testclient.h), as the wire carries it and nothing
// more: StartDelete or StartDelete_v2 opens the session on a backup set;
// inside it the client sends DeleteRequest messages of operation 5, each
// an order (request flags, application and directory, the deletion's time,
// the generations as items) answered with the generations deleted so far
// and the archiving job; behind its answer the server posts status
// messages (DeleteRequest, operation 5: flags 0 progress, 0x40 the order
// failed, 1 and 0x41 the last of an order that asked for it), and error
// reports.  Complete ends the session's orders (it is answered; orders
// after it are not); the close of the connection ends the session.  Apart
// from it the client reports files it deleted itself (LocalDeleteLogs).
//
// Orders go without waiting (Send) or waiting for their answer (Delete):
// an order the server stops on, or drops after Complete, keeps the caller
// free.  Answers and status messages are kept in arrival order, each kind
// in its own list.
//
//   CDeletionSession session;
//   ... log session.Client() in ...
//   auto started = session.Start(header);
//   const auto answer = session.Delete(SDeleteOrder::Generations(1, nDir, items, kDeleteOrderFinalStatus));
//   ASSERT_TRUE(session.WaitStatuses(2, std::chrono::seconds(30)));
//   session.Complete(0);
//   session.End();
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testclient.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/localdeletelogrecords.h"
#include "sessionreceiver.h"

namespace backupclient {

// The operation of the session's DeleteRequest messages, both ways.
constexpr int kDeleteSessionOperation = 5;
// Request flags of an order (DeleteRequestReq::m_nDeleteFlags, field 3).
constexpr int32_t kDeleteOrderFinalStatus = 0x01;   // a final status message behind the answer
constexpr int32_t kDeleteOrderTree = 0x02;          // no items: the directory, application or set
constexpr int32_t kDeleteOrderProgress = 0x04;      // a forced progress message behind the answer
constexpr int32_t kDeleteOrderStop = 0x08;          // stop the session, delete nothing
constexpr int32_t kDeleteOrderTreeToo = 0x10;       // as kDeleteOrderTree
constexpr int32_t kDeleteOrderNothing = 0x80;       // delete nothing
// Flags of the server's status messages.
constexpr int32_t kDeleteStatusProgress = 0x00;
constexpr int32_t kDeleteStatusFailed = 0x40;
constexpr int32_t kDeleteStatusDone = 0x01;
constexpr int32_t kDeleteStatusDoneFailed = 0x41;

// One DeleteRequest of the client.
struct SDeleteOrder {
    int32_t nRequestFlags = 0;
    int64_t nAppId = 0;
    int64_t nDirId = 0;
    int64_t nRequestTime = 0;  // the deletion's time in seconds; 0: the server's now
    std::vector<DeleteRequestList> items;

    // Generations of files of one directory: {file, generation, item flags}.
    static SDeleteOrder Generations(int64_t nAppId, int64_t nDirId, std::vector<DeleteRequestList> items,
                                    int32_t nFlags = 0);
    // A whole directory (nDirId > 0), application (nDirId <= 0, nAppId > 0)
    // or the set (both <= 0).
    static SDeleteOrder Tree(int64_t nAppId, int64_t nDirId, int32_t nFlags = 0);
    // The header as the order sends it.
    DeleteRequestReq Header() const;
};

// The answer to an order.
struct SDeletionAnswer {
    size_t nOrder = 0;             // the order's number in the session, from 0
    CApiError error;
    int64_t nDeletedCount = 0;     // generations deleted in the session so far
    int64_t nArchiveJobId = 0;
    std::vector<DeleteRequestList> items;
};

// One status message of the server, as it arrived.
struct SDeletionStatus {
    int nOperation = 0;
    int32_t nFlags = 0;
    int64_t nDeletedCount = 0;
    double dDeletedBytes = 0;
    int64_t nRequestTime = 0;
    int64_t nAppId = 0;
    int64_t nDirId = 0;
    int64_t nArchiveJobId = 0;
    size_t nItems = 0;
};

// The dispatcher of the client's connection in a deletion: the server's
// DeleteRequest messages kept as status messages, and the rows every
// session answers (sessionreceiver.h); an error report counts as an
// arrival.  Any thread.
class CDeletionReceiver : public CSessionReceiver {
public:
    CDeletionReceiver();
    ~CDeletionReceiver() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    std::vector<SDeletionStatus> Statuses();
    std::vector<SDeletionAnswer> Answers();
    // Waits until at least n status messages (answers) came; false at the
    // deadline.
    bool WaitStatuses(size_t n, std::chrono::milliseconds timeout);
    bool WaitAnswers(size_t n, std::chrono::milliseconds timeout);
    // The answer of the order; none when it did not come within the time.
    std::optional<SDeletionAnswer> WaitAnswer(size_t nOrder, std::chrono::milliseconds timeout);
    // Forgets the status messages and error reports (the answers stay).
    void Clear();

    void TakeAnswer(SDeletionAnswer answer);

private:
    static int OnDeleteRequest(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure*, int nOperation);

    std::vector<SDeletionStatus> m_Statuses;
    std::vector<SDeletionAnswer> m_Answers;
};

class CDeletionSession : public CReceivingSession<CDeletionReceiver> {
public:
    // StartDelete or StartDelete_v2, operation 0 (answered).
    std::unique_ptr<StartDelete_Response_Msg> Start(const StartDeleteReq& header);
    std::unique_ptr<StartDelete_v2_Response_Msg> Start(const StartDelete_v2Req& header);
    // Sends the order without waiting; its number in the session.
    size_t Send(const SDeleteOrder& order);
    // Sends the order and waits for its answer; none when it did not come.
    std::optional<SDeletionAnswer> Delete(const SDeleteOrder& order,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // LocalDeleteLogs operation 0 (answered).
    std::unique_ptr<LocalDeleteLogs_Response_Msg> ReportLocalDeletes(const std::vector<LocalDeleteLogsList>& items);

    std::vector<SDeletionStatus> Statuses() { return m_pReceiver->Statuses(); }
    std::vector<SDeletionAnswer> Answers() { return m_pReceiver->Answers(); }
    bool WaitStatuses(size_t n, std::chrono::milliseconds timeout) { return m_pReceiver->WaitStatuses(n, timeout); }

private:
    size_t m_nOrders = 0;
};

}  // namespace backupclient
