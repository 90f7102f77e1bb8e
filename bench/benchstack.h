// The message stack on the two ends of one loopback TCP connection, as the
// server runs a connection: an Api_Manager on each end over a SocketSender,
// a channel (plain or encrypted) and an XDRArchive, driven by a manager
// thread and a processing thread (tests/common/apipump.h, event-driven), with
// a dispatcher of the program's own.  Header-only; the programs that use it
// have the project's and tests/ directory on their include path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "api/apimanager.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "common/apipump.h"
#include "common/loopbacklistener.h"
#include "ombrixapi/apierror.h"
#include "process/apimessagetable.h"

// Makes the channel of one end over its sender (which it then owns);
// bAccepting for the accepting end.
using ChannelMaker = std::function<CGenericSendReceiveBuffer*(SocketSender* pSender, bool bAccepting)>;

// The plain channel with the server's block sizes.
inline CGenericSendReceiveBuffer* NewPlainBenchChannel(SocketSender* pSender, bool)
{
    return new CSendReceiveBuffer(pSender, 4096, 4096);
}

// One end.  Dispatcher: an Api_Server_Manager made from the end's manager.
template <class Dispatcher>
struct CStackEnd {
    std::shared_ptr<Api_Manager> m_pManager;
    std::shared_ptr<Dispatcher> m_pDispatcher;
    std::unique_ptr<CApiPump> m_pPump;

    CStackEnd(SocketSender* pSender, bool bAccepting, CApiMessageTable& table, const ChannelMaker& makeChannel)
    {
        m_pManager = std::make_shared<Api_Manager>(0, false);
        m_pDispatcher = std::make_shared<Dispatcher>(m_pManager);
        m_pManager->Init(nullptr, &table, &table, m_pDispatcher, false);
        const int nSocket = pSender->GetSocket();
        m_pManager->Attach(std::make_shared<XDRArchive>(makeChannel(pSender, bAccepting), 1024, 1024), nullptr);
        m_pPump = std::make_unique<CApiPump>(m_pManager, nSocket, ApiPumpWait::Events);
    }
    // An end over a connected socket (which it then owns).
    CStackEnd(int nSocket, bool bAccepting, CApiMessageTable& table, const ChannelMaker& makeChannel)
        : CStackEnd(Attached(nSocket), bAccepting, table, makeChannel)
    {
    }
    ~CStackEnd()
    {
        m_pManager->Close(true);
        m_pPump->Stop();
        m_pManager->Shutdown();
        m_pPump.reset();
        m_pDispatcher.reset();
        m_pManager.reset();
    }
    CStackEnd(const CStackEnd&) = delete;
    CStackEnd& operator=(const CStackEnd&) = delete;

private:
    static SocketSender* Attached(int nSocket)
    {
        auto* pSender = new SocketSender(0);
        pSender->Attach(nSocket, 0x7F000001);
        return pSender;
    }
};

// Both ends of one new connection: the client connects, the server accepts.
// The program ends when the connection cannot be made.
template <class Dispatcher>
struct CStackPair {
    std::unique_ptr<CStackEnd<Dispatcher>> m_pClient;
    std::unique_ptr<CStackEnd<Dispatcher>> m_pServer;

    explicit CStackPair(CApiMessageTable& table, const ChannelMaker& makeChannel = NewPlainBenchChannel)
    {
        CLoopbackListener listener(4);
        if (!listener.IsListening()) {
            std::perror("bind/listen on 127.0.0.1");
            std::exit(1);
        }
        auto* pConnecting = new SocketSender(0);
        CApiError error;
        if (!pConnecting->Connect("127.0.0.1", listener.Port(), &error)) {
            std::fprintf(stderr, "connect: %s\n", error.m_sText.c_str());
            std::exit(1);
        }
        uint64_t nPeer = 0;
        const int nAccepted = listener.Accept(nPeer);
        if (nAccepted < 0) {
            std::perror("accept");
            std::exit(1);
        }
        auto* pAccepting = new SocketSender(0);
        pAccepting->Attach(nAccepted, nPeer);
        m_pClient = std::make_unique<CStackEnd<Dispatcher>>(pConnecting, false, table, makeChannel);
        m_pServer = std::make_unique<CStackEnd<Dispatcher>>(pAccepting, true, table, makeChannel);
    }
    ~CStackPair()
    {
        m_pClient.reset();
        m_pServer.reset();
    }
    CStackPair(const CStackPair&) = delete;
    CStackPair& operator=(const CStackPair&) = delete;
};
