// One outgoing mail and its MIME body parts: sender, recipients, subject,
// mailer name, extra header lines and a tree of body parts, each of which
// renders its own part header, encoded body and closing boundary.  The SMTP
// clients (smtpconnection.h, smtpsslconnect.h) send what these produce.
// Also the text helpers both use: address lists, RFC 2047 header words,
// quoted-printable, dot transparency, the Date text and the server's offset
// from UTC.
//
// Header fields are checked before anything is composed (CheckFields): a CR,
// LF or other control byte in an address, a display name, the subject, the
// mailer or an extra header line would become a header line or an SMTP
// command of its own, so such a mail is refused, naming the field.
//
// Messages and parts are used by one thread at a time; nothing is shared
// (boundaries come from a generator of the calling thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CApiError;

// A mail address with its display name.
struct CSMTPAddress {
    std::string m_sName;
    std::string m_sAddress;
    CSMTPAddress() = default;
    CSMTPAddress(std::string sName, std::string sAddress) : m_sName(std::move(sName)), m_sAddress(std::move(sAddress))
    {
    }
    // One chunk of an address list (see ParseAddressList).
    explicit CSMTPAddress(const std::string& sText);
    // The bare address without a display name; else "name <address>", the
    // name as RFC 2047 words of the charset when bEncode.
    std::string FormatAddress(bool bEncode, const std::string& sCharset) const;
};

// Splits a recipient text at every ',' and ';'; each trimmed chunk is
// "name <address>" (the text between the first '<' and the first '>' after
// it, when not empty, is the address; the trimmed text before '<' the name)
// or a bare address.  Chunks without an address are dropped.  Appends to
// list and answers the number added.
int ParseAddressList(const std::string& sText, std::vector<CSMTPAddress>& list);
std::vector<CSMTPAddress> ParseMailAddressList(const std::string& sText);

// Blanks, tabs, CR and LF removed at both ends, in place.
void TrimSpaces(std::string& sText);
// Every sFind replaced by sReplace, left to right, inserted text not looked at
// again.
std::string ReplaceAll(const std::string& sText, const std::string& sFind, const std::string& sReplace);
// An RFC 2047 "Q" word of the text; plain ASCII (and the empty text) as it is.
std::string EncodeWordQ(const std::string& sText, const std::string& sCharset);
// EncodeWordQ of the text in chunks of 70 bytes, joined.
std::string EncodeHeaderText(const std::string& sText, const std::string& sCharset);
// Quoted-printable of the text (RFC 2045): printable bytes, CR, LF and
// blanks and tabs not at a line end copied, others "=XX"; longer lines are
// cut with soft line breaks ("=" CRLF) into lines of at most 76 characters,
// never inside an escape, so the text reads back unchanged.
std::string EncodeQuotedPrintable(const std::string& sText);
// One more '.' before every line that begins with '.' (the first included).
std::string StuffDots(const std::string& sText);
// Seconds local standard time lies west of UTC (negative east of it).
long GetTimeZoneBias();
// When t is in daylight saving time locally: t minus that local time read
// as standard time (negative, -3600 for a one-hour shift); else 0.
long GetDstOffset(time_t t);
// The Date header's text of t: "Sun, 05 Mar 2019 09:07:03 +0100", English
// day and month names whatever the locale, the zone from the two above.
std::string MailDateText(time_t t);
// Longest address accepted (RFC 5321's path limit).
constexpr size_t kMaxMailAddress = 254;
// False with "QVERR_MAIL_FIELD_UNSAFE" (type 0x301) naming the field when
// the text holds a byte below 0x20 other than a tab, or 0x7F.
bool CheckHeaderField(const char* pszField, const std::string& sText, CApiError& error);
// The same for an address, which also may hold no tab and at most
// kMaxMailAddress bytes ("QVERR_MAIL_ADDRESS_TOO_LONG").
bool CheckAddressField(const char* pszField, const std::string& sAddress, CApiError& error);

class CSMTPBodyPart {
public:
    // A text part (text/plain, UTF-8, quoted-printable) with a new boundary.
    CSMTPBodyPart();
    CSMTPBodyPart(const CSMTPBodyPart& other);
    CSMTPBodyPart& operator=(const CSMTPBodyPart& other);
    virtual ~CSMTPBodyPart();

    // Stores the text with its line breaks made CRLF; type text/plain.
    void SetText(const std::string& sText);
    const std::string& GetText() const { return m_sText; }
    // False when the file cannot be read; else this part attaches it
    // (application/octet-stream, titled by the path's last name).
    bool SetAttachment(const std::string& sPath);
    const std::string& GetAttachment() const { return m_sAttachment; }
    void SetTitle(const std::string& s) { m_sTitle = s; }
    const std::string& GetTitle() const { return m_sTitle; }
    void SetContentType(const std::string& s) { m_sContentType = s; }
    const std::string& GetContentType() const { return m_sContentType; }
    void SetCharset(const std::string& s) { m_sCharset = s; }
    const std::string& GetCharset() const { return m_sCharset; }
    void SetContentBase(const std::string& s) { m_sContentBase = s; }
    // Setting one of Content-ID and Content-Location empties the other.
    void SetContentId(const std::string& s);
    const std::string& GetContentId() const { return m_sContentId; }
    void SetContentLocation(const std::string& s);
    const std::string& GetContentLocation() const { return m_sContentLocation; }
    void SetQuotedPrintable(bool b) { m_bQuotedPrintable = b; }
    bool GetQuotedPrintable() const { return m_bQuotedPrintable; }
    // The base64 flag wins over quoted-printable.
    void SetBase64(bool b) { m_bBase64 = b; }
    bool GetBase64() const { return m_bBase64; }
    const std::string& GetBoundary() const { return m_sBoundary; }
    // The name of the part's body encoding in its header ("base64",
    // "quoted-printable" or "8bit").
    std::string TransferEncoding() const;

    // Appends a copy whose parent is this part.
    void AddChildPart(const CSMTPBodyPart& part);
    void RemoveChildPart(size_t nIndex);
    CSMTPBodyPart* GetChildPart(size_t nIndex) const;
    size_t GetChildCount() const { return m_Children.size(); }
    CSMTPBodyPart* GetParent() const { return m_pParent; }
    // The first child of exactly that type, else null.
    CSMTPBodyPart* FindChildByType(const std::string& sType) const;

    // The part header inside its parent's multipart body (the parent's
    // boundary line, content lines, an empty line).
    bool GetHeader(std::string& sOut) const;
    // The encoded body: an attachment's file (at most 1 GiB, read whole) or
    // the text as base64 lines of 76, quoted-printable, or as it is; text
    // with dot transparency.  False when an attachment cannot be read.
    bool GetBody(std::string& sOut) const;
    // The closing boundary line of a part with children.
    bool GetFooter(std::string& sOut) const;

    // Largest attachment accepted.
    static constexpr int64_t kMaxAttachment = 1073741824;

private:
    void CopyFrom(const CSMTPBodyPart& other);
    void DeleteChildren();

    std::string m_sAttachment;
    std::string m_sTitle;
    std::string m_sContentType = "text/plain";
    std::string m_sCharset = "UTF-8";
    std::string m_sContentBase;
    std::string m_sContentId;
    std::string m_sContentLocation;
    std::string m_sText;
    std::vector<CSMTPBodyPart*> m_Children;  // owned
    CSMTPBodyPart* m_pParent = nullptr;
    std::string m_sBoundary;
    bool m_bQuotedPrintable = true;
    bool m_bBase64 = false;
};

// base64 of the bytes in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(const char* pData, size_t nLength);

class CSMTPMessage {
public:
    enum ListType { kTo = 0, kCc = 1, kBcc = 2 };
    static constexpr const char* kDefaultMailer = "CSMTPConnection v2.32";

    CSMTPMessage();
    CSMTPMessage(const CSMTPMessage& other);
    CSMTPMessage& operator=(const CSMTPMessage& other);
    virtual ~CSMTPMessage();

    // The header block, each line ended by CRLF (the blank line after it is
    // the connection's).
    virtual void GetHeader(std::string& sOut) const;

    void AddRecipient(const CSMTPAddress& address, int nType = kTo);
    // ParseAddressList and AddRecipient for each; false when none was found.
    bool AddMultipleRecipients(const std::string& sList, int nType = kTo);
    void RemoveRecipient(size_t nIndex, int nType = kTo);
    const CSMTPAddress* GetRecipient(size_t nIndex, int nType = kTo) const;
    size_t GetRecipientCount(int nType = kTo) const;

    void SetText(const std::string& sText);
    std::string GetText() const;
    void SetHtmlText(const std::string& sHtml, const std::string& sContentBase = std::string());
    std::string GetHtmlText() const;
    void SetMime(bool bMime);
    bool GetMime() const { return m_bMime; }
    void AddBodyPart(const CSMTPBodyPart& part);
    // The trimmed path attached under the title; false when empty or
    // unreadable.
    bool AddAttachment(const std::string& sTitle, const std::string& sPath);
    // Each ','- or ';'-separated path attached (unreadable ones skipped);
    // the number added.  A null title keeps each file's name.
    int AddMultipleAttachments(const std::string& sList, const char* pszTitle = nullptr);
    void SetCharset(const std::string& s) { m_Root.SetCharset(s); }
    const std::string& GetCharset() const { return m_Root.GetCharset(); }
    void AddHeaderLine(const std::string& sLine) { m_HeaderLines.push_back(sLine); }
    const std::string& GetHeaderLine(size_t n) const { return m_HeaderLines[n]; }
    size_t GetHeaderLineCount() const { return m_HeaderLines.size(); }
    void RemoveHeaderLine(size_t n);
    CSMTPBodyPart* GetBodyPart(size_t n) const { return m_Root.GetChildPart(n); }
    size_t GetBodyPartCount() const { return m_Root.GetChildCount(); }
    void RemoveBodyPart(size_t n) { m_Root.RemoveChildPart(n); }
    CSMTPBodyPart& Root() { return m_Root; }
    const CSMTPBodyPart& Root() const { return m_Root; }

    // Refuses what must not be composed: a control byte in any address,
    // display name, the subject, the mailer or an extra header line, or an
    // address longer than kMaxMailAddress (CheckHeaderField,
    // CheckAddressField).  The clients call it before sending anything.
    bool CheckFields(CApiError& error) const;
    // The time the Date header shows (0: the time of GetHeader).
    void SetDate(time_t t) { m_tDate = t; }
    time_t DateTime() const { return m_tDate != 0 ? m_tDate : std::time(nullptr); }

    CSMTPAddress m_From;
    std::string m_sSubject;
    std::string m_sXMailer = kDefaultMailer;
    CSMTPAddress m_ReplyTo;

private:
    void CopyFrom(const CSMTPMessage& other);
    void ClearLists();
    std::vector<CSMTPAddress*>* List(int nType);
    const std::vector<CSMTPAddress*>* List(int nType) const;

    CSMTPBodyPart m_Root;
    std::vector<CSMTPAddress*> m_To, m_Cc, m_Bcc;  // owned
    std::vector<std::string> m_HeaderLines;
    bool m_bMime = true;
    time_t m_tDate = 0;
};
