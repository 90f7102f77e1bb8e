// A mail server for tests that answers by a script: each line a client
// sends is handed, with the connection's number, to the test's function,
// whose text is sent back (empty: nothing).  DATA is answered with 354 and
// the data up to the lone "." with 250 (kept in m_Data); QUIT with 221.
// Serves the given number of connections, one after the other, then ends;
// a greeting of the test's choice opens each.
//
//   CScriptedSmtp server(1, [](int, const std::string& sLine) { ... });
//   ... connect to 127.0.0.1:server.Port() ...
//   server.Finish()  (every line received, once the client has gone)
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"

// A server that answers each connection by a script: fnReply gets the
// connection's number and each line received and gives the reply to send
// (empty: none).
class CScriptedSmtp {
public:
    using Reply = std::function<std::string(int nConnection, const std::string& sLine)>;
    CScriptedSmtp(int nConnections, Reply reply, std::string sGreeting = "220 test ready\r\n")
        : m_Reply(std::move(reply)), m_sGreeting(std::move(sGreeting))
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        BindTo(m_nListen, LoopbackAddress());
        m_nPort = BoundPort(m_nListen);
        listen(m_nListen, 4);
        m_Thread = std::thread([this, nConnections] {
            for (int n = 0; n < nConnections; ++n)
                Serve(n);
        });
    }
    ~CScriptedSmtp()
    {
        Finish();
        close(m_nListen);
    }
    // Waits until the connections made so far are served (those the test
    // did not make are not waited for) and answers every line received.
    const std::vector<std::string>& Finish()
    {
        if (m_Thread.joinable()) {
            shutdown(m_nListen, SHUT_RDWR);
            m_Thread.join();
        }
        return m_Lines;
    }
    int Port() const { return m_nPort; }
    std::vector<std::string> m_Lines;  // every line received, in order (read once the client is gone)
    std::string m_Data;                // the data of the mails, each line with CRLF

private:
    void Serve(int nConnection)
    {
        uint64_t nPeer = 0;
        pollfd listening{m_nListen, POLLIN, 0};
        if (poll(&listening, 1, 30000) != 1 || (listening.revents & POLLIN) == 0)
            return;
        const int fd = AcceptPeer(m_nListen, nPeer);
        if (fd < 0)
            return;
        Send(fd, m_sGreeting);
        std::string sBuffer;
        bool bData = false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            sBuffer.append(buffer, static_cast<size_t>(n));
            size_t nEnd;
            bool bQuit = false;
            while ((nEnd = sBuffer.find("\r\n")) != std::string::npos) {
                const std::string sLine = sBuffer.substr(0, nEnd);
                sBuffer.erase(0, nEnd + 2);
                if (bData) {
                    if (sLine == ".") {
                        bData = false;
                        Send(fd, "250 queued\r\n");
                    } else {
                        m_Data += sLine + "\r\n";
                    }
                    continue;
                }
                m_Lines.push_back(sLine);
                if (sLine == "DATA") {
                    bData = true;
                    Send(fd, "354 go on\r\n");
                    continue;
                }
                if (sLine == "QUIT") {
                    Send(fd, "221 bye\r\n");
                    bQuit = true;
                    break;
                }
                Send(fd, m_Reply(nConnection, sLine));
            }
            if (bQuit)
                break;
        }
        close(fd);
    }
    static void Send(int fd, const std::string& s)
    {
        if (!s.empty())
            (void)send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    }

    Reply m_Reply;
    std::string m_sGreeting;
    int m_nListen = -1;
    int m_nPort = 0;
    std::thread m_Thread;
};

