/*
 * Puts together the database files a server posts during a recovery, and sends the requests that
 * start, hold and end it. Each BackupFileW message goes from Dispatch through the message table to
 * Take, which adds it to the newest file and counts ended files under m_Mutex. A case sends its
 * request, waits on that count or on the number of messages, then reads copies of the results. The
 * counts run on across requests until Clear.
 */
#include "recoverysession.h"

#include <algorithm>

#include "api/apimanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "process/apimessagetable.h"

namespace backupclient {

CRecoveryReceiver::CRecoveryReceiver() : CSessionReceiver(false) {}

CRecoveryReceiver::~CRecoveryReceiver()
{
    // Done here, not left to the base class: a call still running uses this class's lists, which
    // are destroyed before the base destructor starts.
    WaitForActiveCalls();
}

int CRecoveryReceiver::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int nOperation)
{
    constexpr int kRequestAll = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(BackupFileW, {{kAnyOperation, kRequestAll}}, ApiAccess::kAny,
                       &CRecoveryReceiver::OnBackupFileW),
    };
    static const CApiMessageTable s_Table({SharedRows(), kRows});
    return DispatchByTable(s_Table, pListener, pRequest, pResponse, nOperation);
}

int CRecoveryReceiver::OnBackupFileW(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                                     Abstract_Api_Structure*, int nOperation)
{
    if (auto* pFile = dynamic_cast<BackupFileW_Request_Msg*>(pRequest))
        static_cast<CRecoveryReceiver*>(pDispatcher)->Take(*pFile, nOperation);
    // Posted by the server: nothing goes back.
    return API_DISPATCH_NO_SEND;
}

void CRecoveryReceiver::Take(const BackupFileW_Request_Msg& request, int nOperation)
{
    const BackupFileWReq& h = request.m_Header;
    SRecoveryMessage m;
    m.nOperation = nOperation;
    m.nFlags = static_cast<uint32_t>(h.m_nFlagWord);
    m.nFirst = h.m_nFlags;
    m.sName = h.m_sFileName;
    m.dErrorNumber = h.m_dErrorNumber;
    m.nCounter = h.m_nField7;
    // One nonzero field makes the result nonzero, so a case can check all five against 0 at once.
    m.nOtherFields = h.m_nField3 | static_cast<int64_t>(h.m_dField4) | h.m_nFileId | h.m_nDirId | h.m_nAppId;
    m.nItems = request.m_Items.size();
    // The same limits as in the copy below, so nBytes is what a piece adds to its file; a negative
    // length counts as 0.
    for (const BackupFileWList& item : request.m_Items)
        m.nBytes += static_cast<size_t>(std::clamp<int32_t>(item.m_nDataLength, 0, kMaxFileBlock));

    std::lock_guard<std::mutex> guard(m_Mutex);
    // Further pieces join the newest entry without a look at their name, which works because the
    // server sends one file after the other. The test for an empty list keeps back() valid when
    // the first message seen is a further piece.
    if (nOperation == kRecoveryOpFirst || nOperation == kRecoveryOpError || m_Files.empty())
        m_Files.emplace_back();
    SRecoveredFile& file = m_Files.back();
    if (nOperation == kRecoveryOpError) {
        file.bError = true;
        file.sError = m.sName;
        file.dErrorNumber = m.dErrorNumber;
        ++m_nEnded;
    } else {
        // The message is stored only at the end, so the size is the number of messages before it.
        // Counters 0, 1, 2 pass; after 0, a 2 meets size 1 and marks the file for good.
        if (m.nCounter != static_cast<int64_t>(file.messages.size()))
            file.bOutOfOrder = true;
        if (file.messages.empty())
            file.sName = m.sName;
        for (const BackupFileWList& item : request.m_Items)
            file.bytes.insert(file.bytes.end(), reinterpret_cast<const unsigned char*>(item.m_Data),
                              reinterpret_cast<const unsigned char*>(item.m_Data) +
                                  std::clamp<int32_t>(item.m_nDataLength, 0, kMaxFileBlock));
        // The flag decides, not operation 5, since a file of one piece ends with operation 2. A
        // repeated final piece does not count the file twice.
        if ((m.nFlags & kRecoveryLastPiece) != 0 && !file.bComplete) {
            file.bComplete = true;
            ++m_nEnded;
        }
    }
    // The copy must come before the move, which empties m.
    file.messages.push_back(m);
    m_Messages.push_back(std::move(m));
    Arrived();
}

std::vector<SRecoveryMessage> CRecoveryReceiver::Messages()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Messages;
}

std::vector<SRecoveredFile> CRecoveryReceiver::Files()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Files;
}

size_t CRecoveryReceiver::EndedFiles()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nEnded;
}

// Files that ended in an error count too. True at once when enough have ended already, false when
// the time runs out first.
bool CRecoveryReceiver::WaitFilesEnded(size_t nFiles, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_nEnded >= nFiles; });
}

bool CRecoveryReceiver::WaitMessages(size_t nMessages, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_Messages.size() >= nMessages; });
}

void CRecoveryReceiver::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Messages.clear();
    m_Files.clear();
    m_ErrorReports.clear();
    m_nEnded = 0;
}

std::unique_ptr<Recovery_Response_Msg> CRecoverySession::Recover(const std::vector<std::string>& names,
                                                                 int nOperation)
{
    Recovery_Request_Msg request;
    for (const std::string& sName : names) {
        RecoveryList item;
        item.m_sFileName = sName;
        request.m_Items.push_back(item);
    }
    return m_pClient->Call<Recovery_Response_Msg>(request, nOperation);
}

void CRecoverySession::PostRecover(const std::vector<std::string>& names)
{
    // The request is handed over to PostRequest and not touched afterwards; Recover can keep its
    // own on the stack because it waits for the answer.
    auto* pRequest = new Recovery_Request_Msg();
    for (const std::string& sName : names) {
        RecoveryList item;
        item.m_sFileName = sName;
        pRequest->m_Items.push_back(item);
    }
    m_pClient->Connection().Manager()->PostRequest(pRequest, 0, 0);
}

void CRecoverySession::PostComplete(int32_t nCode)
{
    auto* pRequest = new Complete_Request_Msg();
    pRequest->m_Header.m_nValue = nCode;
    m_pClient->Connection().Manager()->PostRequest(pRequest, 0, 0);
}

void CRecoverySession::SendFileQueue(int64_t nValue)
{
    auto* pRequest = new FileQueue_Request_Msg();
    pRequest->m_Header.m_nFileQueue = nValue;
    m_pClient->Connection().Manager()->PostRequest(pRequest, 0, 0);
}

}  // namespace backupclient
