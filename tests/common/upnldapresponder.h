// A small LDAP responder on the loopback for user-principal-name binds
// ("user@domain"), which slapd refuses as names: it answers a simple bind
// as one of its accounts ("name@domain" with the password), refuses
// StartTLS (so a link to it needs plain binds allowed), and answers a
// search for sAMAccountName=<name> with the account's userAccountControl.
// Every bind name it gets is recorded.  One connection at a time, on a
// thread of its own; the object's end stops and joins it.
//
//   CUpnLdapResponder responder("test.local", {{"svc", "svc-secret", 512}});
//   ASSERT_TRUE(responder.Start());
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopbacklistener.h"

// Start runs the thread, which takes connections in Run, cuts the bytes into messages in Serve and
// has Answer build the reply. The test's thread and that one share m_bStop, which is atomic, and
// m_BindNames, which m_Mutex guards; domain and accounts are not changed after construction.
class CUpnLdapResponder {
public:
    struct Account {
        std::string sName;
        std::string sPassword;
        // Sent back as decimal text, so 512 goes out as the three characters "512".
        int nControl;
    };

    CUpnLdapResponder(std::string sDomain, std::vector<Account> accounts)
        : m_sDomain(std::move(sDomain)), m_Accounts(std::move(accounts))
    {
    }
    ~CUpnLdapResponder()
    {
        // The join must happen here, before the members the thread uses are destroyed; a
        // std::thread destroyed while joinable would also end the process. Both poll loops wake
        // every 50 ms, so the flag is soon seen.
        m_bStop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    // The thread holds this object's address, so the object must stay where it was built.
    CUpnLdapResponder(const CUpnLdapResponder&) = delete;
    CUpnLdapResponder& operator=(const CUpnLdapResponder&) = delete;

    // Call it once: assigning to m_Thread while it is still joinable ends the process. When it
    // returns false no thread was made, and the destructor skips the join.
    bool Start()
    {
        if (!m_Listener.IsListening())
            return false;
        m_Thread = std::thread([this] { Run(); });
        return true;
    }
    int Port() const { return m_Listener.Port(); }
    // Gives a copy, so the caller can read it while later binds are added. Refused binds and
    // anonymous ones (an empty name) are in it too, in the order they came.
    std::vector<std::string> BindNames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_BindNames;
    }

private:
    // One BER element: its tag and its contents.
    struct Element {
        unsigned char nTag = 0;
        std::string sBody;
    };

    // Reads the element at nPos of sData; false when it is not whole.
    static bool Parse(const std::string& sData, size_t& nPos, Element& element)
    {
        // Tag and first length byte must both be there. nPos moves only on success, so a caller
        // can try again from the same place with more data.
        if (nPos + 2 > sData.size())
            return false;
        element.nTag = static_cast<unsigned char>(sData[nPos]);
        size_t nLength = static_cast<unsigned char>(sData[nPos + 1]);
        size_t nAt = nPos + 2;
        // Long form: the low seven bits give the number of length bytes, high byte first. 82 01 00
        // means two bytes, 0x0100, so 256 bytes of contents. A count of zero (the indefinite form)
        // or above four is refused.
        if (nLength & 0x80) {
            const size_t nBytes = nLength & 0x7f;
            if (nBytes == 0 || nBytes > 4 || nAt + nBytes > sData.size())
                return false;
            nLength = 0;
            for (size_t i = 0; i < nBytes; ++i)
                nLength = (nLength << 8) | static_cast<unsigned char>(sData[nAt++]);
        }
        if (nAt + nLength > sData.size())
            return false;
        element.sBody = sData.substr(nAt, nLength);
        nPos = nAt + nLength;
        return true;
    }
    static std::string Encode(unsigned char nTag, const std::string& sBody)
    {
        std::string s(1, static_cast<char>(nTag));
        // Short bodies use one length byte; longer ones get 0x84 and four bytes. A body of 200
        // bytes is led by 84 00 00 00 C8, longer than needed but valid BER.
        if (sBody.size() < 0x80) {
            s += static_cast<char>(sBody.size());
        } else {
            s += static_cast<char>(0x84);
            for (int nShift = 24; nShift >= 0; nShift -= 8)
                s += static_cast<char>((sBody.size() >> nShift) & 0xff);
        }
        return s + sBody;
    }
    static std::string Integer(unsigned char nTag, int nValue)
    {
        // One content byte, so a value keeps its meaning from 0 to 127.
        return Encode(nTag, std::string(1, static_cast<char>(nValue)));
    }
    static std::string Result(int nMessageId, unsigned char nOperation, int nCode)
    {
        // The common LDAP result: message id, then the operation's tag around an enumerated code,
        // an empty matched name and an empty diagnostic text.
        return Encode(0x30, Integer(0x02, nMessageId) +
                                Encode(nOperation, Integer(0x0a, nCode) + Encode(0x04, "") + Encode(0x04, "")));
    }

    const Account* Find(const std::string& sName) const
    {
        // Exact, case-sensitive match; the first of two accounts with the same name wins. The
        // pointer goes into m_Accounts and stays good for the object's life.
        for (const Account& account : m_Accounts)
            if (account.sName == sName)
                return &account;
        return nullptr;
    }

    // The answer to one request; empty for an unbind.
    std::string Answer(const std::string& sMessage)
    {
        size_t nPos = 0;
        Element id, op;
        // A malformed message gives the same empty answer as an unbind, on which Serve ends the
        // connection.
        if (!Parse(sMessage, nPos, id) || !Parse(sMessage, nPos, op) || id.sBody.empty())
            return std::string();
        int nId = 0;
        for (unsigned char c : id.sBody)
            nId = (nId << 8) | c;
        switch (op.nTag) {
        case 0x60: {  // bind: version, name, [0] simple password
            size_t n = 0;
            Element version, name, password;
            if (!Parse(op.sBody, n, version) || !Parse(op.sBody, n, name) || !Parse(op.sBody, n, password))
                return Result(nId, 0x61, 2);
            {
                // Recorded before the password is checked, so a test also sees the names of failed
                // binds.
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_BindNames.push_back(name.sBody);
            }
            // Empty name and password together are an anonymous bind, which succeeds.
            if (name.sBody.empty() && password.sBody.empty())
                return Result(nId, 0x61, 0);
            const size_t nAt = name.sBody.find('@');
            const Account* pAccount = nAt == std::string::npos ? nullptr : Find(name.sBody.substr(0, nAt));
            const bool bRight = pAccount != nullptr && name.sBody.substr(nAt + 1) == m_sDomain &&
                                password.nTag == 0x80 && password.sBody == pAccount->sPassword;
            return Result(nId, 0x61, bRight ? 0 : 49);
        }
        case 0x77:  // StartTLS: not offered
            return Result(nId, 0x78, 2);
        case 0x63: {  // search: the filter's sAMAccountName value
            const std::string sKey = "sAMAccountName";
            const size_t nAt = op.sBody.find(sKey);
            std::string sName;
            // The key has 14 characters; its value follows as tag, length byte and text, so they
            // stand at nAt + 14, + 15 and + 16. The check makes sure that tag and length are
            // inside the body, and substr cuts a length that runs past the end.
            if (nAt != std::string::npos && nAt + sKey.size() + 2 <= op.sBody.size()) {
                const size_t nLength = static_cast<unsigned char>(op.sBody[nAt + sKey.size() + 1]);
                sName = op.sBody.substr(nAt + sKey.size() + 2, nLength);
            }
            std::string sAnswer;
            // An unknown name gets no entry, just the closing result with code 0, as an LDAP
            // search without matches does. The entry (0x64) must come before that result (0x65).
            if (const Account* pAccount = Find(sName)) {
                const std::string sAttribute =
                    Encode(0x30, Encode(0x04, "userAccountControl") +
                                     Encode(0x31, Encode(0x04, std::to_string(pAccount->nControl))));
                sAnswer = Encode(0x30, Integer(0x02, nId) +
                                           Encode(0x64, Encode(0x04, "CN=" + sName + ",CN=Users") +
                                                            Encode(0x30, sAttribute)));
            }
            return sAnswer + Result(nId, 0x65, 0);
        }
        default:
            return std::string();
        }
    }

    void Serve(int nSocket)
    {
        // Kept across reads, since one recv may bring half a message or several. An incomplete one
        // stays until more bytes arrive.
        std::string sData;
        while (!m_bStop) {
            pollfd p{nSocket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = recv(nSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            sData.append(buffer, static_cast<size_t>(n));
            size_t nPos = 0;
            Element message;
            while (Parse(sData, nPos, message)) {
                const std::string sAnswer = Answer(message.sBody);
                if (sAnswer.empty())
                    return;  // an unbind, or nothing this responder knows
                if (send(nSocket, sAnswer.data(), sAnswer.size(), MSG_NOSIGNAL) < 0)
                    return;
                // Drops the answered message, so that the next Parse starts at the front of what
                // is left.
                sData.erase(0, nPos);
                nPos = 0;
            }
        }
    }

    void Run()
    {
        while (!m_bStop) {
            pollfd p{m_Listener.Socket(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint64_t nPeer = 0;
            const int nSocket = m_Listener.Accept(nPeer);
            if (nSocket < 0)
                continue;
            // Blocks until this client is done; another one waits in the listener meanwhile. Serve
            // leaves the socket open on each of its returns, so it is closed here.
            Serve(nSocket);
            close(nSocket);
        }
    }

    std::string m_sDomain;
    std::vector<Account> m_Accounts;
    CLoopbackListener m_Listener;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_Mutex;  // m_BindNames
    std::vector<std::string> m_BindNames;
};
