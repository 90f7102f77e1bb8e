/*
 * Streams a package file to a client in numbered blocks and closes the exchange with one end or
 * error request. Run opens the file and loops over check, read and SendData until the data, the
 * connection or the activity ends, then calls SendEnd; a failure goes to SendError instead. The
 * block flag and the sequence counter carry over from one call to the next and need no lock, since
 * only Run's thread uses them.
 */
#include "activity/upgrade/appupgradeactivity.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "activity/upgrade/clientanswerwait.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "system/chain/activity.h"
#include "system/chain/clientfilequeue.h"
#include "system/streams/filestream.h"

namespace {

constexpr const char* kAppUpgradeActivityKey = "APP_AUTO_UPGRADE";
constexpr int kDataFirstOperation = 2;
constexpr int kDataOperation = 0;
constexpr int kErrorOperation = 4;
constexpr int kEndOperation = 5;
constexpr int kErrorStopReason = 3;

}  // namespace

CApplicationAutoUpgradeActivity::CApplicationAutoUpgradeActivity(const std::string& sPackagePath,
                                                                 int64_t nAccountId, int64_t nClientId,
                                                                 std::shared_ptr<IClientFileQueue> pSession,
                                                                 int nClientKind, const std::string& sLoginName)
    : CClientActivity(nClientKind),
      m_pSession(std::move(pSession)),
      m_sPackagePath(sPackagePath),
      m_nAccountID(nAccountId)
{
    SetActivityType(kActivityType);
    SetDescription(g_ResourceReader.getActivityName(kAppUpgradeActivityKey).c_str());
    m_nClientKey = nClientId;
    SetOwner(kSystemOwnerId, sLoginName.c_str());
}

CApplicationAutoUpgradeActivity::~CApplicationAutoUpgradeActivity() = default;

void CApplicationAutoUpgradeActivity::OnStop()
{
    // Takes no m_RunMutex: Run holds it throughout, so waiting here would keep the stop from
    // ending a blocked call. The session pointer is const and can be read from any thread.
    if (m_pSession)
        m_pSession->CloseClientConnection();
}

void CApplicationAutoUpgradeActivity::Interrupt()
{
    // Returns at once when Run has not begun or is already over.
    std::lock_guard<std::mutex> wait(m_RunMutex);
}

void CApplicationAutoUpgradeActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    CApiError error;
    CQvBinaryFileStream package;
    if (!package.Open(m_sPackagePath.c_str(), CQvBinaryFileStream::OPEN_READ, error)) {
        error.AddErrorText(m_sPackagePath.c_str());
        SendError(error);
    } else {
        std::vector<unsigned char> buffer;
        bool bBuffer = true;
        try {
            buffer.resize(kReadSize);
        } catch (const std::bad_alloc&) {
            // Only noted here, so that the error is sent after the handler has been left.
            bBuffer = false;
        }
        if (!bBuffer) {
            SetKeyError(error, 0x301, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kReadSize));
            SendError(error);
        } else {
            for (;;) {
                // Checked before each read, so a stop or a lost connection is noticed after at
                // most one more block. Without a session SendEnd sends nothing.
                if (!m_pSession || !m_pSession->IsClientConnected() || IsStopRequested()) {
                    SendEnd();
                    break;
                }
                if (!package.Read(buffer.data(), static_cast<uint32_t>(kReadSize), error) ||
                    package.GetLastCount() < 0) {
                    error.AddErrorText(m_sPackagePath.c_str());
                    SendError(error);
                    break;
                }
                // Zero bytes mark the end of the file. A package of 20000 bytes is read as 8192,
                // 8192, 3616 and 0: blocks 0, 1 and 2, then the end request with number 3.
                if (package.GetLastCount() == 0) {
                    SendEnd();
                    break;
                }
                SendData(buffer.data(), static_cast<size_t>(package.GetLastCount()));
            }
        }
        // A failed close goes to its own error object and does not change how the run ends.
        CApiError closeError;
        package.Close(closeError);
    }
    // Without a stop, the connection is left open here for the client's further use.
    if (IsStopRequested() && m_pSession)
        m_pSession->CloseClientConnection();
    ReportStopReason(g_ResourceReader.getActivityName(kAppUpgradeActivityKey).c_str());
    SetResultCode(0);
}

void CApplicationAutoUpgradeActivity::SendError(const CApiError& error)
{
    AddErrorWithText(error, GetClientNumber().c_str(), m_sPackagePath.c_str());
    if (m_pSession) {
        BackupFileW_Request_Msg request;
        request.m_Header.m_nFlagWord = error.m_nType;
        request.m_Header.m_dErrorNumber = static_cast<double>(error.m_nNumber);
        request.m_Header.m_sFileName = error.m_sText;
        BackupFileW_Response_Msg answer;
        // A false return leaves the cause in answer.m_Error, which is then added as a second error
        // beside the first.
        if (!m_pSession->CallFileRequestWithin(request, answer, kErrorOperation, ClientAnswerWait()))
            AddErrorWithText(answer.m_Error, GetClientNumber().c_str(), m_sPackagePath.c_str());
    }
    // Must come after the call above: the stop closes the connection, and the client would not get
    // the error request.
    StopWithReason(kErrorStopReason, "");
}

void CApplicationAutoUpgradeActivity::SendData(const unsigned char* pBytes, size_t nCount)
{
    if (!m_pSession)
        return;
    // With reads of 8192 bytes this loop runs once per call. It splits only blocks above
    // kMaxAppPiece: 20000 bytes would go as 16736 and 3264.
    for (size_t nAt = 0; nAt < nCount;) {
        const size_t nPiece = std::min(kMaxAppPiece, nCount - nAt);
        BackupFileW_Request_Msg request;
        request.m_Header.m_nField7 = m_nSequence++;
        BackupFileWList& item = request.m_Items.emplace_back();
        item.m_nDataLength = static_cast<int32_t>(nPiece);
        // The piece limit also bounds this copy into the fixed item buffer, so kMaxAppPiece must
        // not grow beyond the size of m_Data.
        std::memcpy(item.m_Data, pBytes + nAt, nPiece);
        // The flag is a member, so only the first piece of the whole package gets operation 2, not
        // the first of each read.
        const int nOperation = m_bFirstBlock ? kDataFirstOperation : kDataOperation;
        m_bFirstBlock = false;
        m_pSession->QueueFileRequest(request, nOperation);
        nAt += nPiece;
    }
}

void CApplicationAutoUpgradeActivity::SendEnd()
{
    BackupFileW_Request_Msg request;
    request.m_Header.m_nField7 = m_nSequence++;
    if (!m_pSession)
        return;
    // Waits for the client, unlike the data blocks. A missing answer is recorded as an error but
    // asks for no stop.
    BackupFileW_Response_Msg answer;
    if (!m_pSession->CallFileRequestWithin(request, answer, kEndOperation, ClientAnswerWait()))
        AddErrorWithText(answer.m_Error, GetClientNumber().c_str(), m_sPackagePath.c_str());
}
