#include "cluster/clustereventlog.h"

#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "platform/logger.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/slaevent.h"

namespace {

// Failed inserts of one row before it is dropped (a row the database refuses
// must not hold the queue up for ever).
constexpr int kMaxInsertFailures = 3;

const char kInsertSQL[] =
    "INSERT INTO cluster_events (ev_time, system_id, ev_no, ev_type, ev_text ,ipaddress )  VALUES "
    "(:time, :id, :no, :type, :txt , :ipaddress )";

CClusterEventWriter& ProcessWriter()
{
    static CClusterEventWriter writer;
    return writer;
}

// This node's host as its line of the node list gives it.
std::string OwnAddress()
{
    const int nId = g_ClusterManager.GetClusterID();
    const std::vector<std::string> hosts = g_ClusterManager.GetNodeList();
    if (nId < 1 || static_cast<size_t>(nId) > hosts.size())
        return CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    return hosts[static_cast<size_t>(nId) - 1];
}

} // namespace

void LogClusterEvent(int nType, const CTranslatedLocalizedString& message)
{
    SClusterEventRow row;
    row.nTime = static_cast<long>(time(nullptr));
    row.nSystemId = g_ClusterManager.GetClusterID();
    row.nNumber = message.m_nNumber;
    row.nType = nType;
    row.sText = message.m_sText;
    row.sAddress = OwnAddress();
    ProcessWriter().Add(std::move(row));
}

void LogClusterSLAEvent(int nType, long nNode)
{
    ProcessWriter().AddSLA(nType, nNode);
}

bool FlushClusterEvents(std::chrono::milliseconds timeout)
{
    return ProcessWriter().Flush(timeout);
}

CClusterEventWriter::CClusterEventWriter() : CClusterEventWriter(SOptions{}) {}

CClusterEventWriter::CClusterEventWriter(SOptions options) : m_Options(std::move(options)) {}

CClusterEventWriter::~CClusterEventWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    m_Thread.JoinAll();
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SItem& item : m_Queue)
        Drop(item);
    m_Queue.clear();
}

bool CClusterEventWriter::Add(SClusterEventRow row)
{
    SItem item;
    item.row = std::move(row);
    return Push(std::move(item));
}

bool CClusterEventWriter::AddSLA(int nType, long nNode)
{
    SItem item;
    item.bSLA = true;
    item.nSLAType = nType;
    item.nSLANode = nNode;
    return Push(std::move(item));
}

bool CClusterEventWriter::Push(SItem item)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bStop || m_Queue.size() >= m_Options.nQueueLimit) {
        Drop(item);
        return false;
    }
    if (!m_bStarted) {
        try {
            StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
            Drop(item);
            return false;
        }
        m_bStarted = true;
    }
    m_Queue.push_back(std::move(item));
    m_Wake.notify_one();
    return true;
}

bool CClusterEventWriter::Flush(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Drained.wait_for(lock, timeout, [this] { return m_Queue.empty() && !m_bWriting; });
}

size_t CClusterEventWriter::DroppedCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nDropped;
}

void CClusterEventWriter::Drop(const SItem& item)
{
    std::string sLine;
    if (item.bSLA)
        sLine = "CLUSTER SLA EVENT DROPPED: " + std::to_string(item.nSLAType) + " node " +
                std::to_string(item.nSLANode);
    else
        sLine = "CLUSTER EVENT DROPPED: '" + item.row.sText + "'";
    g_PlatformLogger.LogMessage(sLine.c_str(), 0, 2);
    ++m_nDropped;
    ++m_nDroppedUnreported;
}

ApiDatabase* CClusterEventWriter::Connection() const
{
    if (m_Options.connection)
        return m_Options.connection();
    // The manager stays alive while the process's manager is installed; the
    // pooled connection is taken without waiting.
    DBManager::ProcessManagerUser user;
    return user.Get() != nullptr ? user.Get()->TryGetConnection(0) : nullptr;
}

bool CClusterEventWriter::Write(SItem& item)
{
    if (item.bSLA) {
        if (m_Options.slaWriter)
            m_Options.slaWriter(item.nSLAType, item.nSLANode);
        else
            AddSLAEvent(item.nSLAType, item.nSLANode, 0, 0);
        return true;
    }
    ApiDatabase* pDatabase = Connection();
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = kInsertSQL;
    statement.SetTime(":time", item.row.nTime);
    statement.SetLong(":id", item.row.nSystemId);
    statement.SetLong(":no", item.row.nNumber);
    statement.SetLong(":type", item.row.nType);
    statement.SetString(":txt", item.row.sText);
    statement.SetString(":ipaddress", item.row.sAddress);
    if (statement.ExecuteSQL(pDatabase) == 0)
        return true;
    // A connection the failure left invalid lost its server: the row waits
    // for the database like any other, only a refused row counts.
    if (pDatabase->isValid())
        ++item.nFailures;
    return false;
}

void CClusterEventWriter::Run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
        if (m_bStop)
            break;
        SItem item = m_Queue.front();
        m_bWriting = true;
        lock.unlock();

        bool bDone = false;
        {
            // The process's manager, and so the connection the row is
            // written on, stays until the write is over: a program that
            // unsets the manager before it frees its connections waits for
            // the row in hand.
            const DBManager::ProcessManagerUser user;
            // Nothing is written (not even the service-level event, whose own
            // wait for a connection would hold the queue) while the database
            // cannot be had at once.
            const bool bReachable = Connection() != nullptr;
            if (bReachable) {
                size_t nUnreported = 0;
                {
                    std::lock_guard<std::mutex> guard(m_Lock);
                    std::swap(nUnreported, m_nDroppedUnreported);
                }
                if (nUnreported > 0) {
                    const CTranslatedLocalizedString text("QVERR_N1_EVENTS_DROPPED",
                                                          CFormattableData(static_cast<int64_t>(nUnreported)));
                    AddEventLog(1, 1, text.m_nNumber, text.m_sText.c_str(), "", 0, "N+1 Manager");
                }
                try {
                    bDone = Write(item);
                } catch (const std::exception& e) {
                    LogException(e, __FILE__, __LINE__);
                    item.nFailures = kMaxInsertFailures;
                }
            }
        }

        lock.lock();
        m_bWriting = false;
        if (bDone) {
            m_Queue.pop_front();
        } else if (item.nFailures >= kMaxInsertFailures) {
            Drop(item);
            m_Queue.pop_front();
        } else {
            m_Queue.front().nFailures = item.nFailures;
            const std::chrono::milliseconds retry =
                m_Options.retry.count() > 0 ? m_Options.retry : s_DatabaseRetry.Get();
            m_Wake.wait_for(lock, retry, [this] { return m_bStop; });
        }
        if (m_Queue.empty())
            m_Drained.notify_all();
    }
}
