// An in-process network for join negotiators: every node's transport,
// connections whose two ends serve their requests on threads of their own
// (one per end, in arrival order), cuts between nodes, delays per message,
// holds that keep a kind of message back until a test lets it go, and hung
// nodes that accept and answer nothing; the calls with a time limit end at
// it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cluster/joinnegotiator.h"
#include "cluster/negotiatorlink.h"

// All state sits behind one mutex and one condition variable. A call puts a message in the other
// side's inbox and sleeps until that side's serving thread has filled in the shared answer or the
// connection has gone down. Handlers and close notices of the negotiators run with the mutex
// released, because they may use links again. A closed connection is only marked down and stays
// listed, so serials can still be looked up. Negotiators are held by reference or plain pointer
// and must outlive the serving threads, which Stop joins.
class CTestNet {
public:
    // A message kind a hold can name: identify, or vote operation 0 to 3.
    enum { kIdentify = -1 };

    // The seed fixes the sequence of delays drawn, but which message gets which delay still
    // depends on how the threads run.
    explicit CTestNet(uint32_t nSeed = 1) : m_Random(nSeed) {}
    // Destroying a std::thread that is still joinable ends the process, so the threads are joined
    // before the members go.
    ~CTestNet() { Stop(); }
    CTestNet(const CTestNet&) = delete;
    CTestNet& operator=(const CTestNet&) = delete;

    // The transport refers back to this net and must not outlive it. Transports made for the same
    // node share one listener entry.
    std::shared_ptr<INegotiatorTransport> TransportOf(int64_t nNode)
    {
        return std::make_shared<CTransport>(*this, nNode);
    }

    void SetMaxDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_MaxDelay = delay;
    }
    // Requests of that kind wait before they are served until Release.
    void Hold(int nKind)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Serving threads test only the front of their inbox, so a held message also keeps back
        // whatever is queued behind it on that end. A message already taken out is not stopped.
        m_Held.insert(nKind);
    }
    void Release(int nKind)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Kinds are kept in a set: two Holds of one kind are undone by a single Release.
        m_Held.erase(nKind);
        m_Changed.notify_all();
    }
    // Connects made so far; messages of a kind that reached a serving end.
    int Connects() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nConnects;
    }
    // The count goes up just before the handler runs, so a test may see it while the handler is
    // still at work. Messages held, queued or lost to a close are not counted.
    int Delivered(int nKind) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Delivered.find(nKind);
        return it == m_Delivered.end() ? 0 : it->second;
    }

    // The node accepts connections but serves nothing that comes to it and
    // opens none (a stopped process) until Resume.
    void Hang(int64_t nNode)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only opening and serving look at this set. Others can still connect to the node, and
        // their messages pile up in its inboxes.
        m_Hung.insert(nNode);
    }
    void Resume(int64_t nNode)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hung.erase(nNode);
        m_Changed.notify_all();
    }
    // Every connection of the node closes (as the others' keep-alives end
    // the links of a hung node); new ones are made as before.
    void CloseConnectionsOf(int64_t nNode)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only the flag falls here; each end's serving thread wakes and reports the close to its
        // own negotiator.
        for (auto& pConn : m_Conns) {
            if (pConn->aNode[0] == nNode || pConn->aNode[1] == nNode)
                pConn->bUp = false;
        }
        m_Changed.notify_all();
    }

    // The nodes no longer reach each other: their connections close.
    void Cut(int64_t a, int64_t b)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Recorded under the same lock as the closing below, so no Connect can open a new
        // connection between the two steps.
        m_Cuts.insert(Pair(a, b));
        for (auto& pConn : m_Conns) {
            if (pConn->bUp && Pair(pConn->aNode[0], pConn->aNode[1]) == Pair(a, b))
                pConn->bUp = false;
        }
        m_Changed.notify_all();
    }
    void Heal(int64_t a, int64_t b)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Nobody waits for a cut to end, so there is nothing to notify. Connections closed by the
        // cut stay closed, and the nodes must connect again.
        m_Cuts.erase(Pair(a, b));
    }
    void HealAll()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Cuts.clear();
    }
    bool Reaches(int64_t a, int64_t b) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Cuts.count(Pair(a, b)) == 0;
    }
    // Open connections between the two nodes.
    int OpenBetween(int64_t a, int64_t b) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int n = 0;
        // Direction does not matter: if both nodes have dialled each other, the result is 2.
        for (const auto& pConn : m_Conns)
            n += pConn->bUp && Pair(pConn->aNode[0], pConn->aNode[1]) == Pair(a, b) ? 1 : 0;
        return n;
    }
    // The node that opened the connection of this serial (either side's).
    int64_t OpenerOf(uint64_t nSerial) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Closed connections are searched too. 0 means the serial is unknown, as serials start at
        // 1.
        for (const auto& pConn : m_Conns) {
            if (pConn->aSerial[0] == nSerial || pConn->aSerial[1] == nSerial)
                return pConn->aNode[0];
        }
        return 0;
    }
    // Whether the two serials are the two sides of one connection.
    bool SameConnection(uint64_t nOne, uint64_t nOther) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& pConn : m_Conns) {
            if ((pConn->aSerial[0] == nOne && pConn->aSerial[1] == nOther) ||
                (pConn->aSerial[1] == nOne && pConn->aSerial[0] == nOther))
                return true;
        }
        return false;
    }

    // Closes everything and waits for every serving thread.
    void Stop()
    {
        {
            // This lock must be given up before the join below, since the serving threads need it
            // to leave their loops. The stop flag also wakes hung nodes and makes later Connects
            // fail, so no new thread starts.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStopped = true;
            m_Listeners.clear();
            for (auto& pConn : m_Conns)
                pConn->bUp = false;
            m_Changed.notify_all();
        }
        JoinFinished(true);
    }

private:
    // Shared by the waiting caller and the queued message, so a caller whose time ran out can
    // leave while an answer may still be written here.
    struct SCall {
        bool bDone = false;
        ClusterIdentifyResp identify;
        ClusterVoteResp vote;
        CApiError error;
    };
    // The kind tells which of the two requests is filled in; the other keeps its defaults.
    struct SMessage {
        int nKind = 0;
        ClusterIdentifyReq identify;
        ClusterVoteReq vote;
        std::shared_ptr<SCall> pCall;  // null: a notice
    };
    struct SConn;
    // One side of a connection: the link its owner calls through and the server of what the other
    // side sends. It reads the inbox of its own index and writes to 1 - m_nSide, so side 0 writes
    // to inbox 1.
    class CEnd : public INegotiatorLink, public std::enable_shared_from_this<CEnd> {
    public:
        CEnd(CTestNet& net, SConn& conn, int nSide, uint64_t nSerial, CClusterJoinNegotiator& owner)
            : m_Net(net), m_Conn(conn), m_nSide(nSide), m_nSerial(nSerial), m_Owner(owner)
        {
        }
        uint64_t Serial() const override { return m_nSerial; }
        bool IsUp() const override
        {
            std::lock_guard<std::mutex> lock(m_Net.m_Mutex);
            return m_Conn.bUp;
        }
        // Both ends share the flag, so both go down. This does not wait for the serving threads,
        // so a handler running on one may call it.
        void Close() override
        {
            std::lock_guard<std::mutex> lock(m_Net.m_Mutex);
            m_Conn.bUp = false;
            m_Net.m_Changed.notify_all();
        }
        void CallIdentify(const ClusterIdentifyReq& request, ClusterIdentifyResp& response,
                          CApiError& error) override
        {
            SMessage message;
            message.nKind = kIdentify;
            message.identify = request;
            auto pCall = Send(std::move(message), error);
            // An answer carrying an error still copies its response; only a closed connection
            // leaves the caller's response untouched.
            if (pCall)
                response = pCall->identify;
        }
        void CallVote(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                      CApiError& error) override
        {
            SMessage message;
            message.nKind = nOperation;
            message.vote = request;
            auto pCall = Send(std::move(message), error);
            if (pCall)
                response = pCall->vote;
        }
        bool CallIdentifyWithin(const ClusterIdentifyReq& request, ClusterIdentifyResp& response, CApiError& error,
                                std::chrono::milliseconds within) override
        {
            SMessage message;
            message.nKind = kIdentify;
            message.identify = request;
            // Stays true when the connection closes before the answer, in which case error is set.
            // False means only that time ran out, and a limit of zero or less waits without one.
            bool bInTime = true;
            auto pCall = Send(std::move(message), error, within, &bInTime);
            if (pCall)
                response = pCall->identify;
            return bInTime;
        }
        bool CallVoteWithin(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                            CApiError& error, std::chrono::milliseconds within) override
        {
            SMessage message;
            message.nKind = nOperation;
            message.vote = request;
            bool bInTime = true;
            auto pCall = Send(std::move(message), error, within, &bInTime);
            if (pCall)
                response = pCall->vote;
            return bInTime;
        }
        void PostVote(int32_t nOperation, const ClusterVoteReq& request) override
        {
            std::lock_guard<std::mutex> lock(m_Net.m_Mutex);
            // A notice on a closed link is dropped without a word to the caller.
            if (!m_Conn.bUp)
                return;
            SMessage message;
            message.nKind = nOperation;
            message.vote = request;
            m_Conn.aInbox[1 - m_nSide].push_back(std::move(message));
            m_Net.m_Changed.notify_all();
        }

        // The serving thread of this side.
        void Serve()
        {
            auto pSelf = shared_from_this();
            std::unique_lock<std::mutex> lock(m_Net.m_Mutex);
            for (;;) {
                auto& inbox = m_Conn.aInbox[m_nSide];
                // A close ends the wait even if the front message is held or the node is hung;
                // what is still queued is then discarded.
                m_Net.m_Changed.wait(lock, [&] {
                    return !m_Conn.bUp || (!inbox.empty() && m_Net.m_Held.count(inbox.front().nKind) == 0 &&
                                           m_Net.m_Hung.count(m_Conn.aNode[m_nSide]) == 0);
                });
                if (!m_Conn.bUp)
                    break;
                SMessage message = std::move(inbox.front());
                inbox.pop_front();
                // Drawn while the mutex is held because the generator is shared. The sleep itself
                // is outside it, so it delays only this end's later messages, which keeps them in
                // arrival order.
                const auto delay = m_Net.PickDelay();
                lock.unlock();
                if (delay.count() > 0)
                    std::this_thread::sleep_for(delay);
                lock.lock();
                // The connection may have closed during the sleep; the message is then lost
                // unserved and uncounted.
                if (!m_Conn.bUp)
                    break;
                ++m_Net.m_Delivered[message.nKind];
                lock.unlock();
                // Filled in without the mutex, then copied to the caller's record under it, so a
                // waiting caller never sees half an answer.
                SCall reply;
                if (message.nKind == kIdentify)
                    m_Owner.HandleIdentify(pSelf, message.identify, reply.identify, reply.error);
                else
                    m_Owner.DispatchVote(pSelf, message.nKind, message.vote, reply.vote, reply.error);
                lock.lock();
                // If the connection closed while the handler ran, the work is done but the answer
                // is dropped, and the caller gets the connection error.
                if (message.pCall && m_Conn.bUp) {
                    *message.pCall = reply;
                    message.pCall->bDone = true;
                    m_Net.m_Changed.notify_all();
                }
            }
            // Nothing can be added afterwards, because senders check bUp under this same mutex.
            m_Conn.aInbox[m_nSide].clear();
            // A hung node learns of the close once it is resumed.
            m_Net.m_Changed.wait(lock,
                                 [&] { return m_Net.m_bStopped || m_Net.m_Hung.count(m_Conn.aNode[m_nSide]) == 0; });
            lock.unlock();
            // Comes once for each end, on its serving thread, after the last handler for that end
            // has returned.
            m_Owner.OnConnectionClosed(m_nSerial);
            // Set last, so a thread picked for joining by this flag has no negotiator call left to
            // make.
            m_bFinished = true;
        }
        std::thread m_Thread;
        std::atomic<bool> m_bFinished{false};

    private:
        // With within above zero and pbInTime: false in *pbInTime (and no
        // error, null) when no answer came in that time.
        std::shared_ptr<SCall> Send(SMessage message, CApiError& error,
                                    std::chrono::milliseconds within = std::chrono::milliseconds(0),
                                    bool* pbInTime = nullptr)
        {
            auto pCall = std::make_shared<SCall>();
            message.pCall = pCall;
            std::unique_lock<std::mutex> lock(m_Net.m_Mutex);
            if (m_Conn.bUp) {
                m_Conn.aInbox[1 - m_nSide].push_back(std::move(message));
                m_Net.m_Changed.notify_all();
                // Also true on a close, so a caller without a time limit cannot wait on a dead
                // connection.
                const auto answered = [&] { return pCall->bDone || !m_Conn.bUp; };
                if (within.count() > 0 && pbInTime != nullptr) {
                    // On a timeout the message stays queued and may still be served later; its
                    // answer goes to a record nobody reads.
                    if (!m_Net.m_Changed.wait_for(lock, within, answered)) {
                        *pbInTime = false;
                        return nullptr;
                    }
                } else {
                    m_Net.m_Changed.wait(lock, answered);
                }
            }
            // Tests the answer and not bUp: one written before the connection closed still counts.
            if (!pCall->bDone) {
                error.SetError(-1, "connection closed", 0x301);
                return nullptr;
            }
            // On success the caller's error object is left as it was.
            if (pCall->error.m_nNumber != 0)
                error = pCall->error;
            return pCall;
        }

        CTestNet& m_Net;
        SConn& m_Conn;
        int m_nSide;
        uint64_t m_nSerial;
        CClusterJoinNegotiator& m_Owner;
    };
    // bUp only ever goes from true to false. Index n stands for the same side in all four arrays,
    // and inbox n is read by side n.
    struct SConn {
        bool bUp = true;
        int64_t aNode[2] = {0, 0};  // [0] opened it
        uint64_t aSerial[2] = {0, 0};
        std::deque<SMessage> aInbox[2];
        std::shared_ptr<CEnd> apEnd[2];
    };
    class CTransport : public INegotiatorTransport {
    public:
        CTransport(CTestNet& net, int64_t nNode) : m_Net(net), m_nNode(nNode) {}
        // The port is ignored. Starting again for the same node replaces its earlier negotiator.
        bool StartListener(CClusterJoinNegotiator& negotiator, int32_t, CApiError&) override
        {
            std::lock_guard<std::mutex> lock(m_Net.m_Mutex);
            m_Net.m_Listeners[m_nNode] = &negotiator;
            return true;
        }
        // Existing connections stay open, but the node can then neither be reached nor open new
        // ones, as Connect wants both nodes listening.
        void StopListener() override
        {
            std::lock_guard<std::mutex> lock(m_Net.m_Mutex);
            m_Net.m_Listeners.erase(m_nNode);
        }
        std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator& negotiator, const PeerEntry& peer,
                                                 CApiError& error) override
        {
            return m_Net.Connect(m_nNode, negotiator, peer.nNodeId, error);
        }

    private:
        CTestNet& m_Net;
        int64_t m_nNode;
    };

    // Puts the smaller number first, so Pair(3, 1) and Pair(1, 3) are the same key.
    static std::pair<int64_t, int64_t> Pair(int64_t a, int64_t b) { return {std::min(a, b), std::max(a, b)}; }

    // Mutex held.
    std::chrono::milliseconds PickDelay()
    {
        if (m_MaxDelay.count() <= 0)
            return std::chrono::milliseconds(0);
        // Both bounds are included: a maximum of 20 gives 0 to 20 milliseconds.
        std::uniform_int_distribution<int> pick(0, static_cast<int>(m_MaxDelay.count()));
        return std::chrono::milliseconds(pick(m_Random));
    }

    std::shared_ptr<INegotiatorLink> Connect(int64_t nFrom, CClusterJoinNegotiator& from, int64_t nTo,
                                             CApiError& error)
    {
        // Clears away ended threads; it takes the mutex itself, so it must come before the lock
        // below.
        JoinFinished(false);
        std::shared_ptr<CEnd> pMine, pTheirs;
        CClusterJoinNegotiator* pTo = nullptr;
        std::chrono::milliseconds delay{0};
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // A hung node does nothing until it is resumed.
            m_Changed.wait(lock, [&] { return m_bStopped || m_Hung.count(nFrom) == 0; });
            // Looked up after the wait, since listeners may have come or gone while the opener was
            // hung.
            auto listener = m_Listeners.find(nTo);
            if (m_bStopped || listener == m_Listeners.end() || m_Cuts.count(Pair(nFrom, nTo)) != 0 ||
                m_Listeners.count(nFrom) == 0) {
                error.SetError(-1, "connection refused", 0x301);
                return nullptr;
            }
            pTo = listener->second;
            auto pConn = std::make_unique<SConn>();
            pConn->aNode[0] = nFrom;
            pConn->aNode[1] = nTo;
            // The first connection gets serials 1 and 2, the next 3 and 4; the opener has the
            // lower one.
            pConn->aSerial[0] = ++m_nSerial;
            pConn->aSerial[1] = ++m_nSerial;
            pMine = std::make_shared<CEnd>(*this, *pConn, 0, pConn->aSerial[0], from);
            pTheirs = std::make_shared<CEnd>(*this, *pConn, 1, pConn->aSerial[1], *pTo);
            pConn->apEnd[0] = pMine;
            pConn->apEnd[1] = pTheirs;
            // Both threads block on the mutex held here until the connection has been listed.
            pMine->m_Thread = std::thread([pMine] { pMine->Serve(); });
            pTheirs->m_Thread = std::thread([pTheirs] { pTheirs->Serve(); });
            // Moves only the pointer, so the references the two ends hold to the connection stay
            // valid.
            m_Conns.push_back(std::move(pConn));
            ++m_nConnects;
            delay = PickDelay();
        }
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        // Runs on the opener's thread, before the opener has its own link. After a delay the
        // connection may already be down.
        pTo->OnAccepted(pTheirs);
        return pMine;
    }

    // Joins the serving threads that have ended (all of them: once stopped).
    void JoinFinished(bool bAll)
    {
        // Lets one caller at a time collect and join, so no thread is joined twice.
        std::lock_guard<std::mutex> joining(m_JoinMutex);
        std::vector<std::shared_ptr<CEnd>> ends;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (auto& pConn : m_Conns) {
                for (auto& pEnd : pConn->apEnd) {
                    if (pEnd && pEnd->m_Thread.joinable() && (bAll || pEnd->m_bFinished))
                        ends.push_back(pEnd);
                }
            }
        }
        // Joined without the main mutex, which the ending threads may still need.
        for (auto& pEnd : ends) {
            if (pEnd->m_Thread.joinable())
                pEnd->m_Thread.join();
        }
    }

    mutable std::mutex m_Mutex;
    // Serves every wait of the net, each with its own condition, so changes must use notify_all:
    // notify_one could wake the wrong waiter.
    std::condition_variable m_Changed;
    std::mt19937 m_Random;
    std::chrono::milliseconds m_MaxDelay{0};
    std::set<int> m_Held;
    std::set<int64_t> m_Hung;
    std::map<int, int> m_Delivered;
    std::set<std::pair<int64_t, int64_t>> m_Cuts;
    std::map<int64_t, CClusterJoinNegotiator*> m_Listeners;
    // Never shrinks while the net lives; ends and serving threads refer into these objects.
    std::vector<std::unique_ptr<SConn>> m_Conns;
    uint64_t m_nSerial = 0;
    int m_nConnects = 0;
    bool m_bStopped = false;
    // Taken before m_Mutex, never while holding it.
    std::mutex m_JoinMutex;
};
