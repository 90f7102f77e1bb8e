// The SMTP client with TLS: a CSMTPConnection of its own socket, reply
// reader and dialogue, every command described by an entry of command_list
// (its send and receive time-outs and the reply code it expects).  Traffic
// runs in clear (mode 0), over TLS after STARTTLS (mode 1) or over TLS from
// the start (mode 2).
//
// TLS: OpenSSL, TLS 1.2 or newer; the server's certificate chain is checked
// against the system's trusted authorities or the CA file given
// (SetCaFile), and the certificate must be issued for the server name given
// to Connect, which is also sent as the server name indication.  A server
// that offers no STARTTLS in mode 1, a failed handshake or a failed check
// end the attempt with an error; nothing is ever sent in clear instead.
//
// Login (when a user is given): the first mechanism the EHLO reply offers of
// LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5; LOGIN and PLAIN only over TLS unless
// plain logins are allowed.  Every mechanism must end with 235; a failed
// step closes the connection with an error.  The password is never written
// to an error text or a log and is wiped when the client goes.
//
// The mail itself (SendMessage) goes out with the client's own header block
// (BuildHeader): Date with its zone, From, X-Mailer, Reply-To, X-Priority,
// To, Subject, the MIME lines naming the first part's own charset and
// encoding; MAIL FROM, RCPT TO, DATA and the end of data must be answered
// with 250, 250, 354 and 250.
//
// One client per mail, used by one thread; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "system/notify/smtpconnection.h"

// One command of the TLS client's dialogue.
struct SmtpCommandEntry {
    int32_t nId;
    int32_t nSendTimeout;     // seconds; bounds each wait until the socket takes data
    int32_t nReceiveTimeout;  // seconds; bounds each wait for reply data
    int32_t nExpected;        // reply code
    int32_t nErrorId;         // carried, not read
};
inline constexpr int kSmtpCommandCount = 16;
extern const SmtpCommandEntry command_list[kSmtpCommandCount];
// The entry of that command id, or null.
const SmtpCommandEntry* FindCommandEntry(int nId);
// The first three characters of the reply line as a number.
int GetReplyCode(const char* pszLine);
// Whether the EHLO reply offers the keyword: found with exact case after the
// text's first character, with a blank, '-' or '=' before it and a blank,
// '=' or CR LF after it.
bool HasEhloKeyword(const std::string& sText, const std::string& sKeyword);
// The DIGEST-MD5 (RFC 2831, qop "auth") response value: 32 hex digits.
std::string DigestMd5Response(const std::string& sUser, const std::string& sRealm, const std::string& sPassword,
                              const std::string& sNonce, const std::string& sCnonce, const std::string& sNc,
                              const std::string& sDigestUri);

struct ssl_ctx_st;
struct ssl_st;

class CSmtpSSLConnect : public CSMTPConnection {
public:
    static constexpr int kNoTls = 0;
    static constexpr int kStartTls = 1;
    static constexpr int kImplicitTls = 2;
    static constexpr int kStoredMode = 3;
    // Error number of a refused TLS set-up (no STARTTLS, handshake, check).
    static constexpr long kTlsRefused = 71;  // EPROTO

    CSmtpSSLConnect(int nSecurityMode, bool bDebug);
    // QUIT when the session is open; closes the socket and the TLS session.
    ~CSmtpSSLConnect() override;

    // Method 0 connects without a login; other methods log in with what the
    // server offers.  An open socket: true at once.
    bool Connect(const std::string& sServer, int nMethod, const std::string& sUser, const std::string& sPassword,
                 int nPort, const char* pszLocalAddress) override;
    // QUIT when the session is open, then the socket is closed; true.
    bool Disconnect(bool bQuit) override;
    bool SendMessage(const CSMTPMessage& message) override;
    void SetSecurityMode(int nMode) override { m_nMode = nMode; }

    // Opens the connection and the session: TCP (20 s), TLS as the mode asks,
    // the greeting, EHLO (STARTTLS and EHLO again in mode 1) and, with
    // bAuthenticate and a login name, the login.  Mode 3 uses the stored mode.
    bool ConnectRemoteServer(const std::string& sServer, uint16_t nPort, int nMode, bool bAuthenticate,
                             const char* pszLogin, const char* pszPassword);
    // The header block of the message (see the file comment) into sTarget.
    void BuildHeader(std::string& sTarget, const std::string* pBoundary, const CSMTPMessage& message) const;

    // Appends an address and its display name (none: empty) to the client's
    // To list, which SendMessage also fills from the message; no address:
    // nothing.
    void AddToRecipient(const char* pszAddress, const char* pszName = nullptr);
    // A PEM file of trusted authorities in place of the system's (empty:
    // the system's).
    void SetCaFile(const std::string& sPath) { m_sCaFile = sPath; }
    // Caps every wait (connect, handshake, send, receive) at nMs
    // milliseconds (0: the table's time-outs); for short tests.
    void SetWaitLimit(int64_t nMs) { m_nWaitLimitMs = nMs; }
    // The source of the DIGEST-MD5 client nonce's 16 bytes (default: the
    // system's random generator).
    void SetNonceSource(std::function<void(unsigned char*, size_t)> source) { m_NonceSource = std::move(source); }
    // The last complete reply; whether the session is open.
    const std::string& LastReply() const { return m_sReply; }
    bool SessionOpen() const { return m_bSessionOpen; }
    bool TlsActive() const { return m_pSsl != nullptr; }

protected:
    bool SecuredLink() const override { return m_nMode == kStartTls || m_nMode == kImplicitTls; }

private:
    bool SendCommand(const SmtpCommandEntry& entry);
    // One read, appended to sChunk: true when at least one byte came.  Over
    // TLS the read takes what the session holds decrypted; more than 10239
    // bytes in that one read is false (the reply is unusable).
    bool ReceiveChunk(const SmtpCommandEntry& entry, std::string& sChunk);
    // Reads until the reply's final line; true when its code is the
    // entry's expected one.
    bool ReadReply(const SmtpCommandEntry& entry);
    // The text and CR LF sent with the entry; its reply read when bReply.
    bool SendLine(const std::string& sText, int nId, bool bReply = true);
    bool SendEhlo();
    bool SendStartTls();
    void SendQuit();
    bool StartTlsHandshake(const std::string& sServer);
    bool Login(const char* pszLogin, const char* pszPassword);
    // Records the failed login (with the reason, unless null) and closes.
    bool LoginFailed(const char* pszReason);
    bool AuthLogin();
    bool AuthPlain();
    bool AuthCramMd5();
    bool AuthDigestMd5();
    // -1: failed; else 0 timed out or 1 ready.
    int WaitFor(bool bWrite, int64_t nMs) const;
    int64_t Limit(int64_t nMs) const;
    void CloseSocket();
    void FreeTls();
    void FailTransfer(const std::string& sText);

    std::string m_sHostName;
    std::string m_sLogin;
    std::string m_sPassword;
    std::string m_sReply;
    std::string m_sSend;
    int m_nSocket = -1;
    bool m_bSessionOpen = false;
    int m_nMode;
    ssl_ctx_st* m_pContext = nullptr;
    ssl_st* m_pSsl = nullptr;
    std::string m_sServer;
    std::string m_sCaFile;
    int64_t m_nWaitLimitMs = 0;
    std::function<void(unsigned char*, size_t)> m_NonceSource;
    std::vector<std::pair<std::string, std::string>> m_To;
};
