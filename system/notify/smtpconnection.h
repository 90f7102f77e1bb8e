// The server's own SMTP client: one plain (unsecured) connection to a mail
// server over IPv4, its greeting, HELO or EHLO with an optional login (AUTH
// LOGIN, AUTH PLAIN in two steps, or AUTH CRAM-MD5), mail transactions of
// a CSMTPMessage (smtpmessage.h) or of ready-made message text, and QUIT.
// The mail sender (smtpsender.h) makes one connection per mail.
//
// LOGIN and PLAIN put the password in base64 on the wire: over this
// unencrypted link ConnectWithAuthFallback tries only CRAM-MD5 unless plain
// logins are allowed (SetPlainLoginAllowed, the "SMTP Plain Login" setting).
// With the debug switch every step writes a "RODOZIRIZ_SMTP_DEBUG" line to
// the event log (type 0x103); the password's line carries no data.
//
// Every failure returns false and fills the connection's error record: the
// system's error number and text (type 0x307) for a failed socket call, or
// number 89 "Unexpected Response from SMTP Server" (type 0x301) for a reply
// without the expected code, then the step's text ("CSMTPConnection::...")
// and, where the step allows it, "Request:" with the last command sent and
// "Response:" with the reply.  The first text recorded for a number stays
// when the same number fails again.  Nothing that follows the sending of a
// password quotes the request, so a password never reaches an error text;
// nothing here logs.
//
// One thread per connection; no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "system/notify/smtpmessage.h"

// HMAC-MD5 (RFC 2104) of the text under the key.
void HmacMd5(const unsigned char* pText, size_t nTextLength, const unsigned char* pKey, size_t nKeyLength,
             unsigned char digest[16]);

class CSMTPConnection {
public:
    // Authentication methods.
    static constexpr int kAuthNone = 0;
    static constexpr int kAuthCramMd5 = 1;
    static constexpr int kAuthLogin = 2;
    static constexpr int kAuthPlain = 3;
    // Error number of an unexpected reply, and of a time-out.
    static constexpr long kUnexpectedReply = 89;
    static constexpr long kTimedOut = 60;

    explicit CSMTPConnection(bool bDebug = false);
    CSMTPConnection(const CSMTPConnection&) = delete;
    CSMTPConnection& operator=(const CSMTPConnection&) = delete;
    // Disconnects with QUIT when connected, closes what is open.
    virtual ~CSMTPConnection();

    // Opens the connection, reads the greeting (220), says HELO (method 0)
    // or EHLO and logs in by the method.  On any failure the connection is
    // closed again (with QUIT once the greeting came).
    virtual bool Connect(const std::string& sServer, int nMethod, const std::string& sUser,
                         const std::string& sPassword, int nPort, const char* pszLocalAddress);
    // Without a user: Connect with method 0.  Otherwise methods LOGIN, PLAIN,
    // then CRAM-MD5 (CRAM-MD5 alone while plain logins are not allowed), each
    // on a new connection, until one succeeds.
    bool ConnectWithAuthFallback(const std::string& sServer, const std::string& sUser, const std::string& sPassword,
                                 int nPort, const char* pszLocalAddress);
    // True only when QUIT was asked for, sent and answered with 221.
    virtual bool Disconnect(bool bQuit);
    // One mail transaction: MAIL FROM the sender, RCPT TO every recipient
    // (a refused one goes to RefusedRecipients and the others are still
    // tried), DATA, the text in pieces of at most nChunk bytes, the end of
    // data (250).  The text must be in CRLF lines with dot transparency.
    bool SendMessage(const char* pData, size_t nLength, const std::vector<CSMTPAddress>& recipients,
                     const CSMTPAddress& sender, size_t nChunk = 4096);
    // One mail transaction of a message: its fields are checked first
    // (CSMTPMessage::CheckFields; refused: nothing sent), then MAIL FROM,
    // RCPT TO for the To, Cc and Bcc lists (refused ones listed), DATA, the
    // message's header, an empty line, the body parts, the end of data (250).
    virtual bool SendMessage(const CSMTPMessage& message);
    // Asked by the raw-data SendMessage before each piece with the bytes
    // sent including that piece and the total; false ends the send (false,
    // no text).  Here: true.
    virtual bool OnSendProgress(size_t nSent, size_t nTotal)
    {
        (void)nSent;
        (void)nTotal;
        return true;
    }
    // Stores the security mode of the next connection (nothing here).
    virtual void SetSecurityMode(int nMode) { (void)nMode; }
    // Whether LOGIN and PLAIN may be tried over an unencrypted link.
    void SetPlainLoginAllowed(bool bAllowed) { m_bPlainLoginAllowed = bAllowed; }

    CApiError GetLastError() const { return m_Error; }
    const std::vector<std::string>& RefusedRecipients() const { return m_Refused; }
    const std::string& LastReplyLine() const { return m_sLastReplyLine; }
    int LastReplyCode() const { return m_nLastReplyCode; }
    // The reply time-out in milliseconds (60000 by default).
    void SetReplyTimeout(int64_t nMilliseconds) { m_nTimeoutMs = nMilliseconds; }

protected:
    // Records a failure (see the file comment); a number of 0 records -1.
    void SetSmtpError(long nNumber, bool bAddRequest, bool bAddReply, const std::string& sText);
    // A "RODOZIRIZ_SMTP_DEBUG" event with the label and the data, when the
    // debug switch is on.
    void DebugLine(const char* pszLabel, const std::string& sData) const;
    bool Debug() const { return m_bDebug; }
    bool PlainLoginAllowed() const { return m_bPlainLoginAllowed; }
    // Whether the link of the next Connect is encrypted (a login in base64
    // may then be sent).
    virtual bool SecuredLink() const { return false; }
    // The refused recipients of the send in progress.
    std::vector<std::string>& Refused() { return m_Refused; }

    CApiError m_Error;

private:
    bool SendBodyPart(const CSMTPBodyPart& part, bool bRoot);
    bool ConnectSMTP();
    bool ConnectESMTP(const std::string& sUser, const std::string& sPassword, int nMethod);
    bool AuthLogin(const std::string& sUser, const std::string& sPassword);
    bool AuthLoginPlain(const std::string& sUser, const std::string& sPassword);
    bool CramLogin(const std::string& sUser, const std::string& sPassword);
    bool SendRCPTForRecipient(const CSMTPAddress& recipient);
    // Sends all bytes; a line or block of at most 255 bytes becomes the last
    // command (quoted after "Request:").
    bool Send(const char* pData, size_t nLength, bool bRemember = true);
    bool SendText(const std::string& sText, bool bRemember = true) { return Send(sText.data(), sText.size(), bRemember); }
    // Reads one reply until it ends with CRLF (and, with bWait250, holds a
    // "250 " line); true when one of its lines carries the code.
    bool ReadCommandResponse(int nExpected, bool bWait250 = false);
    // The text after "334 " of the last reply line, base64-decoded.
    std::string DecodedPrompt() const;
    void CloseSocket();

    bool m_bDebug = false;
    bool m_bPlainLoginAllowed = false;
    std::vector<std::string> m_Refused;
    int m_nSocket = -1;
    std::string m_sLastCommand;
    bool m_bConnected = false;
    std::string m_sLastReplyLine;
    std::string m_sHeloName = "auto";
    int64_t m_nTimeoutMs = 60000;
    int m_nLastReplyCode = 0;
    std::string m_sLastReply;
};
