/*
 * Builds the text of a mail from its fields, texts and files. Address lists are parsed into
 * CSMTPAddress objects, and a tree of CSMTPBodyPart objects under m_Root holds plain text, HTML
 * and attachments. For sending, the message gives its header and each part its header, body and
 * footer as separate strings; bodies are encoded, and files read, only at that moment. CheckFields
 * has to pass first, because the header builders write the fields without testing them. Children
 * and recipients are raw owning pointers, so copies clone them and destructors free them. MIME
 * mode must be on before parts are added, since switching it drops the existing children.
 */
#include "system/notify/smtpmessage.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/base64text.h"

namespace smtpmessage_detail {
namespace {

constexpr int32_t kUnsafeFieldType = 0x301;
// Both forms become the root's own text in MIME mode: this one from SetMime and SetHtmlText, the
// one with CRLF when SetText creates the plain text child.
const char* const kPreamble = "This is a multi-part message in MIME format";
const char* const kPreambleLine = "This is a multi-part message in MIME format.\r\n";

// The escape shared by Q-encoded headers and quoted-printable bodies: 0xE9 gives "=E9". The
// unsigned parameter keeps both digit indexes between 0 and 15.
std::string Hex2(unsigned char c)
{
    static const char* const kDigits = "0123456789ABCDEF";
    return std::string{'=', kDigits[c >> 4], kDigits[c & 15]};
}

// "----=_NextPart_XXX_XXXX_XXXXXXXX.XXXXXXXX" from the thread's own generator.
std::string NewBoundary()
{
    // Seeded once, at the first boundary a thread makes; later calls continue the same sequence,
    // and threads need no lock between them.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char* const kDigits = "0123456789ABCDEF";
    std::string s = "----=_NextPart_";
    auto Digits = [&](int nCount) {
        for (int n = 0; n < nCount; ++n)
            s += kDigits[generator() % 16];
    };
    Digits(3);
    s += '_';
    Digits(4);
    s += '_';
    Digits(8);
    s += '.';
    Digits(8);
    return s;
}

std::string NormaliseLineBreaks(const std::string& sText)
{
    // CRLF pairs are reduced to LF first; otherwise the CR step would turn each pair into two
    // breaks. "a\r\nb\rc\n" becomes "a\nb\nc\n" and then three CRLF lines.
    return ReplaceAll(ReplaceAll(ReplaceAll(sText, "\r\n", "\n"), "\r", "\n"), "\n", "\r\n");
}

bool IsAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

}  // namespace
}  // namespace smtpmessage_detail

using namespace smtpmessage_detail;

// ---- text helpers

void TrimSpaces(std::string& sText)
{
    const char* pszBlank = " \t\r\n";
    const size_t nFirst = sText.find_first_not_of(pszBlank);
    if (nFirst == std::string::npos) {
        sText.clear();
        return;
    }
    sText = sText.substr(nFirst, sText.find_last_not_of(pszBlank) - nFirst + 1);
}

std::string ReplaceAll(const std::string& sText, const std::string& sFind, const std::string& sReplace)
{
    // An empty search text would match at nStart without moving it, and the loop below would never
    // end.
    if (sFind.empty())
        return sText;
    std::string sOut;
    size_t nStart = 0;
    // The search goes on behind the match in the source text, so inserted text is not searched
    // again; that is why "\n" can be replaced by "\r\n".
    for (size_t nAt; (nAt = sText.find(sFind, nStart)) != std::string::npos; nStart = nAt + sFind.size())
        sOut.append(sText, nStart, nAt - nStart).append(sReplace);
    sOut.append(sText, nStart, std::string::npos);
    return sOut;
}

CSMTPAddress::CSMTPAddress(const std::string& sText)
{
    std::string sChunk = sText;
    TrimSpaces(sChunk);
    const size_t nOpen = sChunk.find('<');
    const size_t nClose = nOpen == std::string::npos ? std::string::npos : sChunk.find('>', nOpen);
    // At least one character must stand between the brackets. "Sales <box>" gives the name "Sales"
    // and the address "box", and text after ">" is dropped. With "<>" or without a closing bracket
    // the whole trimmed text becomes the address and the name stays empty.
    if (nClose != std::string::npos && nClose > nOpen + 1) {
        m_sAddress = sChunk.substr(nOpen + 1, nClose - nOpen - 1);
        m_sName = sChunk.substr(0, nOpen);
        TrimSpaces(m_sName);
    } else {
        m_sAddress = sChunk;
    }
}

std::string CSMTPAddress::FormatAddress(bool bEncode, const std::string& sCharset) const
{
    if (m_sName.empty())
        return m_sAddress;
    return (bEncode ? EncodeHeaderText(m_sName, sCharset) : m_sName) + " <" + m_sAddress + ">";
}

// Appends to the list without clearing it or looking for duplicates, and returns how many were
// added by this call. Blank entries are skipped: "a;;b," adds two.
int ParseAddressList(const std::string& sText, std::vector<CSMTPAddress>& list)
{
    int nAdded = 0;
    size_t nStart = 0;
    // The comparison includes the size itself: an empty text or a trailing separator gives one
    // last empty chunk, which is skipped. After the last chunk nStart is size + 1 and the loop
    // ends.
    while (nStart <= sText.size()) {
        size_t nEnd = sText.find_first_of(",;", nStart);
        if (nEnd == std::string::npos)
            nEnd = sText.size();
        std::string sChunk = sText.substr(nStart, nEnd - nStart);
        TrimSpaces(sChunk);
        if (!sChunk.empty()) {
            CSMTPAddress address(sChunk);
            if (!address.m_sAddress.empty()) {
                list.push_back(address);
                ++nAdded;
            }
        }
        nStart = nEnd + 1;
    }
    return nAdded;
}

std::vector<CSMTPAddress> ParseMailAddressList(const std::string& sText)
{
    std::vector<CSMTPAddress> list;
    ParseAddressList(sText, list);
    return list;
}

// Pure ASCII text is returned as it is, even with "=" or "?" in it. Otherwise one encoded word is
// made in which a space becomes "_", so a real underscore has to be escaped as "=5F". With charset
// utf-8, the bytes C3 A9 followed by " a" give "=?utf-8?q?=C3=A9_a?=".
std::string EncodeWordQ(const std::string& sText, const std::string& sCharset)
{
    if (sText.empty() || IsAscii(sText))
        return sText;
    std::string sOut = "=?" + sCharset + "?q?";
    for (unsigned char c : sText) {
        if (c == ' ')
            sOut += '_';
        else if (c >= 0x80 || c == '=' || c == '?' || c == '_')
            sOut += Hex2(c);
        else
            sOut += static_cast<char>(c);
    }
    return sOut + "?=";
}

std::string EncodeHeaderText(const std::string& sText, const std::string& sCharset)
{
    if (sText.size() <= 70)
        return EncodeWordQ(sText, sCharset);
    std::string sOut;
    for (size_t n = 0; n < sText.size(); n += 70)
        sOut += EncodeWordQ(sText.substr(n, 70), sCharset);
    return sOut;
}

// Expects line breaks to be CRLF already: CR and LF are copied through as they stand and restart
// the line count. SetText of a part normalises its text that way.
std::string EncodeQuotedPrintable(const std::string& sText)
{
    std::string sOut;
    size_t nLine = 0;
    for (size_t n = 0; n < sText.size(); ++n) {
        const unsigned char c = static_cast<unsigned char>(sText[n]);
        if (c == '\r' || c == '\n') {
            sOut += static_cast<char>(c);
            nLine = 0;
            continue;
        }
        // A blank before a line end would be lost on the way: escaped.
        const bool bLineEnd = n + 1 == sText.size() || sText[n + 1] == '\r' || sText[n + 1] == '\n';
        std::string sToken;
        // A blank inside a line stays literal, while one before a break or at the end of the text
        // is escaped: "a \r\n" becomes "a=20\r\n". The "=" is escaped because it introduces
        // escapes.
        if ((c >= '!' && c <= '~' && c != '=') || ((c == ' ' || c == '\t') && !bLineEnd))
            sToken = static_cast<char>(c);
        else
            sToken = Hex2(c);
        // Soft line breaks keep each line at 76 characters with its '='.
        if (nLine + sToken.size() > 75) {
            // The token is tested as a whole, so an escape is never split across lines: with 73
            // characters on the line, "=C3" would reach 76 and moves to the next line, while a
            // single character still fits.
            sOut += "=\r\n";
            nLine = 0;
        }
        sOut += sToken;
        nLine += sToken.size();
    }
    return sOut;
}

// A line holding a single dot ends the SMTP data, so a dot at a line start is doubled and the
// receiving server removes the extra one: "a\r\n.b" becomes "a\r\n..b". The start of the text
// counts as a line start. Call it last, after any encoding that can create new lines.
std::string StuffDots(const std::string& sText)
{
    std::string sOut;
    sOut.reserve(sText.size() + 16);
    bool bLineStart = true;
    for (char c : sText) {
        if (bLineStart && c == '.')
            sOut += '.';
        sOut += c;
        bLineStart = c == '\n';
    }
    return sOut;
}

// Seconds to add to the standard-time bias at this moment: 0 outside daylight saving time,
// otherwise negative. With a one-hour shift, 13:00 summer time read as standard time is an instant
// 3600 seconds later, so the result is -3600.
long GetDstOffset(time_t t)
{
    tm local{};
    if (localtime_r(&t, &local) == nullptr || local.tm_isdst <= 0)
        return 0;
    // The same wall-clock time read as standard time.
    tm standard = local;
    standard.tm_isdst = 0;
    const time_t tStandard = mktime(&standard);
    return static_cast<long>(t - tStandard);
}

long GetTimeZoneBias()
{
    const time_t t = 86400;
    tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return 0;
    // Seconds west of UTC, taken from midnight UTC of 2 January 1970. A zone five hours west shows
    // 19:00 on day 1, giving 86400 - 68400 = 18000; a zone one hour east shows 01:00 on day 2,
    // giving -3600.
    long nBias = (local.tm_mday == 1 ? 86400L : 0L) - local.tm_hour * 3600L - local.tm_min * 60L - local.tm_sec;
    if (local.tm_isdst > 0)
        nBias += GetDstOffset(t);
    return nBias;
}

std::string MailDateText(time_t t)
{
    // Mail dates need English names, which strftime would take from the process locale instead.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return std::string();
    // Minutes west of UTC, from the offset of this very moment.
    const long nMinutes = (GetTimeZoneBias() + GetDstOffset(t)) / 60;
    char sz[64];
    // The bias counts west as positive while the mail offset counts east as positive, hence the
    // division by -60. A bias of -330 minutes gives "+05" and "30", so "+0530"; 300 gives "-0500".
    std::snprintf(sz, sizeof sz, "%s, %02d %s %04d %02d:%02d:%02d %+.2ld%.2ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, nMinutes / -60, (nMinutes < 0 ? -nMinutes : nMinutes) % 60);
    return sz;
}

// Refuses control characters except the tab. A CR or LF in a field would end its header line and
// let the rest of the value start a new one. On failure the error names the field.
bool CheckHeaderField(const char* pszField, const std::string& sText, CApiError& error)
{
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, pass; as negative char
    // values they would compare below 0x20.
    for (unsigned char c : sText) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            SetKeyError(error, kUnsafeFieldType, "QVERR_MAIL_FIELD_UNSAFE", pszField);
            return false;
        }
    }
    return true;
}

// Stricter than CheckHeaderField: a tab is refused too and the length is limited, counted in
// bytes, with exactly kMaxMailAddress still accepted. An empty address passes, which an unset
// Reply-To relies on.
bool CheckAddressField(const char* pszField, const std::string& sAddress, CApiError& error)
{
    if (sAddress.find('\t') != std::string::npos) {
        SetKeyError(error, kUnsafeFieldType, "QVERR_MAIL_FIELD_UNSAFE", pszField);
        return false;
    }
    if (!CheckHeaderField(pszField, sAddress, error))
        return false;
    if (sAddress.size() > kMaxMailAddress) {
        SetKeyError(error, kUnsafeFieldType, "QVERR_MAIL_ADDRESS_TOO_LONG", pszField,
                    static_cast<int64_t>(kMaxMailAddress));
        return false;
    }
    return true;
}

std::string Base64Lines(const char* pData, size_t nLength)
{
    // 57 bytes (19 groups of three) make one line of 76 characters; only the
    // last line can end in a group of one or two bytes with its "=".  The
    // text is sized once and written in place: attachments run to hundreds
    // of MiB.
    constexpr size_t kLineBytes = 57;
    const size_t nLines = (nLength + kLineBytes - 1) / kLineBytes;
    // The exact size of what the loop writes: 58 bytes need 2 lines, 80 characters and 4 bytes of
    // line breaks, together 84. The loop has no bounds check of its own, so a change to line
    // length or line ending must be made here as well. Empty input gives an empty text.
    std::string sOut((nLength + 2) / 3 * 4 + 2 * nLines, '\0');
    const auto* pIn = reinterpret_cast<const unsigned char*>(pData);
    char* pOut = sOut.data();
    for (size_t n = 0; n < nLength; n += kLineBytes) {
        // Comparing the remainder first means n + kLineBytes is computed only when a whole line is
        // left.
        const size_t nEnd = nLength - n < kLineBytes ? nLength : n + kLineBytes;
        size_t i = n;
        for (; i + 3 <= nEnd; i += 3) {
            const uint32_t v = static_cast<uint32_t>(pIn[i]) << 16 | static_cast<uint32_t>(pIn[i + 1]) << 8 | pIn[i + 2];
            *pOut++ = g_Base64Alphabet[v >> 18];
            *pOut++ = g_Base64Alphabet[(v >> 12) & 63];
            *pOut++ = g_Base64Alphabet[(v >> 6) & 63];
            *pOut++ = g_Base64Alphabet[v & 63];
        }
        // One remaining byte gives two characters and "==", two bytes give three characters and
        // "=".
        if (i < nEnd) {
            const bool bTwo = nEnd - i == 2;
            const uint32_t v = static_cast<uint32_t>(pIn[i]) << 16 | (bTwo ? static_cast<uint32_t>(pIn[i + 1]) << 8 : 0);
            *pOut++ = g_Base64Alphabet[v >> 18];
            *pOut++ = g_Base64Alphabet[(v >> 12) & 63];
            *pOut++ = bTwo ? g_Base64Alphabet[(v >> 6) & 63] : '=';
            *pOut++ = '=';
        }
        *pOut++ = '\r';
        *pOut++ = '\n';
    }
    return sOut;
}

// ---- body parts

CSMTPBodyPart::CSMTPBodyPart() : m_sBoundary(NewBoundary()) {}

// A copy takes over the boundary of its source instead of drawing a new one, and gets its own
// clones of the children.
CSMTPBodyPart::CSMTPBodyPart(const CSMTPBodyPart& other) { CopyFrom(other); }

CSMTPBodyPart& CSMTPBodyPart::operator=(const CSMTPBodyPart& other)
{
    if (this != &other) {
        // CopyFrom appends children, so the old ones have to go first.
        DeleteChildren();
        // The parent describes this part's place in its tree, not its content, so assignment keeps
        // it.
        CSMTPBodyPart* pParent = m_pParent;
        CopyFrom(other);
        m_pParent = pParent;
    }
    return *this;
}

CSMTPBodyPart::~CSMTPBodyPart() { DeleteChildren(); }

void CSMTPBodyPart::CopyFrom(const CSMTPBodyPart& other)
{
    m_sAttachment = other.m_sAttachment;
    m_sTitle = other.m_sTitle;
    m_sContentType = other.m_sContentType;
    m_sCharset = other.m_sCharset;
    m_sContentBase = other.m_sContentBase;
    m_sContentId = other.m_sContentId;
    m_sContentLocation = other.m_sContentLocation;
    m_sText = other.m_sText;
    m_sBoundary = other.m_sBoundary;
    m_bQuotedPrintable = other.m_bQuotedPrintable;
    m_bBase64 = other.m_bBase64;
    // AddChildPart clones each child, which clones its own children in turn, and points every
    // clone at its new parent.
    for (const CSMTPBodyPart* pChild : other.m_Children)
        AddChildPart(*pChild);
}

void CSMTPBodyPart::DeleteChildren()
{
    for (CSMTPBodyPart* pChild : m_Children)
        delete pChild;
    m_Children.clear();
}

void CSMTPBodyPart::SetText(const std::string& sText)
{
    // SetText also resets the content type to text/plain, so a caller that wants another type has
    // to set it afterwards, as SetHtmlText does.
    m_sText = NormaliseLineBreaks(sText);
    m_sContentType = "text/plain";
}

// Stores the path only; the file is read when GetBody runs and must still be there then. An
// unreadable or empty path returns false and leaves the part unchanged. The title becomes the file
// name after the last slash or backslash, so a title of one's own must be set after this call.
bool CSMTPBodyPart::SetAttachment(const std::string& sPath)
{
    if (sPath.empty() || access(sPath.c_str(), R_OK) != 0)
        return false;
    m_sAttachment = sPath;
    const size_t nSlash = sPath.find_last_of("/\\");
    m_sTitle = nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
    m_sContentType = "application/octet-stream";
    return true;
}

// Content-ID and Content-Location exclude each other: setting either one clears the other, even
// when the new value is empty.
void CSMTPBodyPart::SetContentId(const std::string& s)
{
    m_sContentId = s;
    m_sContentLocation.clear();
}

void CSMTPBodyPart::SetContentLocation(const std::string& s)
{
    m_sContentLocation = s;
    m_sContentId.clear();
}

std::string CSMTPBodyPart::TransferEncoding() const
{
    if (m_bBase64)
        return "base64";
    return m_bQuotedPrintable ? "quoted-printable" : "8bit";
}

// Stores a clone, so the caller's part can go out of scope and later changes to it have no effect
// here. The tree owns the clone and deletes it.
void CSMTPBodyPart::AddChildPart(const CSMTPBodyPart& part)
{
    auto* pCopy = new CSMTPBodyPart(part);
    pCopy->m_pParent = this;
    m_Children.push_back(pCopy);
}

void CSMTPBodyPart::RemoveChildPart(size_t nIndex)
{
    if (nIndex >= m_Children.size())
        return;
    delete m_Children[nIndex];
    m_Children.erase(m_Children.begin() + static_cast<std::ptrdiff_t>(nIndex));
}

// The pointer still belongs to this part and is valid until that child is removed or the part is
// assigned or destroyed. An index out of range gives null.
CSMTPBodyPart* CSMTPBodyPart::GetChildPart(size_t nIndex) const
{
    return nIndex < m_Children.size() ? m_Children[nIndex] : nullptr;
}

// Looks at direct children only and compares the type exactly, including case; the first match
// wins.
CSMTPBodyPart* CSMTPBodyPart::FindChildByType(const std::string& sType) const
{
    for (CSMTPBodyPart* pChild : m_Children)
        if (pChild->m_sContentType == sType)
            return pChild;
    return nullptr;
}

// Begins with the delimiter line of the parent's boundary, so it makes sense only for a part that
// sits in a tree; the part's own boundary is announced only when it has children. The empty line
// at the end separates the header from the body.
bool CSMTPBodyPart::GetHeader(std::string& sOut) const
{
    const std::string sParent = m_pParent != nullptr ? m_pParent->m_sBoundary : std::string();
    const bool bChildren = !m_Children.empty();
    if (!m_sAttachment.empty()) {
        sOut = "\r\n\r\n--" + sParent + "\r\nContent-Type: " + m_sContentType + "; name=\"" + m_sTitle + "\"";
        if (bChildren)
            sOut += ";\r\n\tboundary=\"" + m_sBoundary + "\"";
        // Fixed to base64 whatever the part's encoding flags say, because GetBody always encodes
        // files that way.
        sOut += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + m_sTitle +
                "\"\r\n";
    } else {
        sOut = "\r\n--" + sParent + "\r\nContent-Type: " + m_sContentType + "; charset=" + m_sCharset;
        if (bChildren)
            sOut += ";\r\n\tboundary=\"" + m_sBoundary + "\"";
        sOut += "\r\n";
        if (m_bBase64)
            sOut += "Content-Transfer-Encoding: base64\r\n";
        else if (m_bQuotedPrintable)
            sOut += "Content-Transfer-Encoding: quoted-printable\r\n";
    }
    if (!m_sContentBase.empty())
        sOut += "Content-Base: " + m_sContentBase + "\r\n";
    if (!m_sContentId.empty())
        sOut += "Content-ID: " + m_sContentId + "\r\n";
    if (!m_sContentLocation.empty())
        sOut += "Content-Location: " + m_sContentLocation + "\r\n";
    sOut += "\r\n";
    return true;
}

// False means that an attachment could not be read or is larger than kMaxAttachment; sOut is then
// empty. Text parts cannot fail here.
bool CSMTPBodyPart::GetBody(std::string& sOut) const
{
    sOut.clear();
    if (!m_sAttachment.empty()) {
        // Tested again although SetAttachment did so, since the file may have gone or changed its
        // permissions in between.
        if (access(m_sAttachment.c_str(), R_OK) != 0)
            return false;
        std::error_code ec;
        const uintmax_t nSize = std::filesystem::file_size(m_sAttachment, ec);
        if (ec || nSize > static_cast<uintmax_t>(kMaxAttachment))
            return false;
        std::ifstream in(m_sAttachment, std::ios::binary);
        if (!in)
            return false;
        std::string sContent(static_cast<size_t>(nSize), '\0');
        // Exactly the measured size is read: a file that has shrunk since then fails, and one that
        // has grown is sent up to the measured size.
        if (nSize > 0 && !in.read(sContent.data(), static_cast<std::streamsize>(nSize)))
            return false;
        sOut = Base64Lines(sContent.data(), sContent.size());
        return true;
    }
    if (m_bBase64)
        sOut = Base64Lines(m_sText.data(), m_sText.size());
    else if (m_bQuotedPrintable)
        sOut = StuffDots(EncodeQuotedPrintable(m_sText));
    else
        sOut = StuffDots(m_sText);
    return true;
}

// Closes the list of this part's children, so it uses the part's own boundary, whereas GetHeader
// opens with the parent's.
bool CSMTPBodyPart::GetFooter(std::string& sOut) const
{
    sOut = "\r\n--" + m_sBoundary + "--\r\n";
    return true;
}

// ---- the message

CSMTPMessage::CSMTPMessage() = default;

CSMTPMessage::CSMTPMessage(const CSMTPMessage& other) { CopyFrom(other); }

CSMTPMessage& CSMTPMessage::operator=(const CSMTPMessage& other)
{
    if (this != &other) {
        // CopyFrom appends recipients, so without clearing, the old ones would stay in the lists.
        // The root needs no such step, as its own assignment replaces the children.
        ClearLists();
        CopyFrom(other);
    }
    return *this;
}

CSMTPMessage::~CSMTPMessage() { ClearLists(); }

void CSMTPMessage::CopyFrom(const CSMTPMessage& other)
{
    m_From = other.m_From;
    m_sSubject = other.m_sSubject;
    m_sXMailer = other.m_sXMailer;
    m_ReplyTo = other.m_ReplyTo;
    m_Root = other.m_Root;
    for (int nType : {kTo, kCc, kBcc})
        for (const CSMTPAddress* p : *other.List(nType))
            AddRecipient(*p, nType);
    m_HeaderLines = other.m_HeaderLines;
    m_bMime = other.m_bMime;
    m_tDate = other.m_tDate;
}

void CSMTPMessage::ClearLists()
{
    for (int nType : {kTo, kCc, kBcc}) {
        for (CSMTPAddress* p : *List(nType))
            delete p;
        List(nType)->clear();
    }
}

// Returns null for an unknown type; the recipient methods then do nothing or report null or 0.
std::vector<CSMTPAddress*>* CSMTPMessage::List(int nType)
{
    switch (nType) {
    case kTo:
        return &m_To;
    case kCc:
        return &m_Cc;
    case kBcc:
        return &m_Bcc;
    default:
        return nullptr;
    }
}

const std::vector<CSMTPAddress*>* CSMTPMessage::List(int nType) const
{
    return const_cast<CSMTPMessage*>(this)->List(nType);
}

void CSMTPMessage::AddRecipient(const CSMTPAddress& address, int nType)
{
    if (std::vector<CSMTPAddress*>* pList = List(nType))
        pList->push_back(new CSMTPAddress(address));
}

// True when the text held at least one address; blank entries are ignored.
bool CSMTPMessage::AddMultipleRecipients(const std::string& sList, int nType)
{
    std::vector<CSMTPAddress> found;
    ParseAddressList(sList, found);
    for (const CSMTPAddress& address : found)
        AddRecipient(address, nType);
    return !found.empty();
}

void CSMTPMessage::RemoveRecipient(size_t nIndex, int nType)
{
    std::vector<CSMTPAddress*>* pList = List(nType);
    if (pList == nullptr || nIndex >= pList->size())
        return;
    delete (*pList)[nIndex];
    pList->erase(pList->begin() + static_cast<std::ptrdiff_t>(nIndex));
}

const CSMTPAddress* CSMTPMessage::GetRecipient(size_t nIndex, int nType) const
{
    const std::vector<CSMTPAddress*>* pList = List(nType);
    return pList != nullptr && nIndex < pList->size() ? (*pList)[nIndex] : nullptr;
}

size_t CSMTPMessage::GetRecipientCount(int nType) const
{
    const std::vector<CSMTPAddress*>* pList = List(nType);
    return pList != nullptr ? pList->size() : 0;
}

// Without MIME the text is the root's own. With MIME it lives in a text/plain child, which is
// replaced in place if there is one; otherwise the root gets the preamble and a new child is
// appended.
void CSMTPMessage::SetText(const std::string& sText)
{
    if (!m_bMime) {
        m_Root.SetText(sText);
        return;
    }
    if (CSMTPBodyPart* pText = m_Root.FindChildByType("text/plain")) {
        pText->SetText(sText);
        return;
    }
    m_Root.SetText(kPreambleLine);
    // Has to follow SetText, which has just reset the type to text/plain.
    m_Root.SetContentType("multipart/mixed");
    CSMTPBodyPart part;
    part.SetCharset(m_Root.GetCharset());
    part.SetText(sText);
    m_Root.AddChildPart(part);
}

// In MIME mode this is the root's preamble, because the mail's text is then held by a child.
std::string CSMTPMessage::GetText() const { return m_Root.GetText(); }

// Does not switch MIME on. SetMime(true) belongs before this call: GetHeader announces the
// boundary only in MIME mode, and a later switch would delete the HTML child.
void CSMTPMessage::SetHtmlText(const std::string& sHtml, const std::string& sContentBase)
{
    if (CSMTPBodyPart* pHtml = m_Root.FindChildByType("text/html")) {
        pHtml->SetText(sHtml);
        pHtml->SetContentType("text/html");
        return;
    }
    m_Root.SetText(kPreamble);
    m_Root.SetContentType("multipart/related");
    CSMTPBodyPart part;
    part.SetCharset(m_Root.GetCharset());
    part.SetText(sHtml);
    part.SetContentType("text/html");
    part.SetContentBase(sContentBase);
    m_Root.AddChildPart(part);
}

// Only the first child is considered, so HTML placed behind a plain text part gives an empty
// result.
std::string CSMTPMessage::GetHtmlText() const
{
    const CSMTPBodyPart* pFirst = m_Root.GetChildPart(0);
    return pFirst != nullptr && pFirst->GetContentType() == "text/html" ? pFirst->GetText() : std::string();
}

// A real change of mode removes all children; repeating the current mode changes nothing, which
// lets the methods that add parts call it each time.
void CSMTPMessage::SetMime(bool bMime)
{
    if (m_bMime == bMime)
        return;
    while (m_Root.GetChildCount() > 0)
        m_Root.RemoveChildPart(0);
    m_bMime = bMime;
    if (!bMime)
        return;
    // The old text is saved before the preamble overwrites it. m_bMime is already true here, so
    // SetText puts the text into a child of its own.
    const std::string sOld = m_Root.GetText();
    m_Root.SetText(kPreamble);
    m_Root.SetContentType("multipart/mixed");
    if (!sOld.empty())
        SetText(sOld);
}

void CSMTPMessage::AddBodyPart(const CSMTPBodyPart& part)
{
    SetMime(true);
    m_Root.AddChildPart(part);
}

bool CSMTPMessage::AddAttachment(const std::string& sTitle, const std::string& sPath)
{
    std::string sTrimmed = sPath;
    TrimSpaces(sTrimmed);
    CSMTPBodyPart part;
    // Tested before SetMime so that an unreadable file leaves the message as it was.
    if (!part.SetAttachment(sTrimmed))
        return false;
    part.SetTitle(sTitle);
    SetMime(true);
    m_Root.AddChildPart(part);
    return true;
}

// Paths are separated by "," or ";", so a path containing either has to go through AddAttachment.
// Unreadable files are skipped, and a count below the number of paths shows it. A given title is
// used for every file; null keeps the file names.
int CSMTPMessage::AddMultipleAttachments(const std::string& sList, const char* pszTitle)
{
    int nAdded = 0;
    size_t nStart = 0;
    while (nStart <= sList.size()) {
        size_t nEnd = sList.find_first_of(",;", nStart);
        if (nEnd == std::string::npos)
            nEnd = sList.size();
        std::string sChunk = sList.substr(nStart, nEnd - nStart);
        TrimSpaces(sChunk);
        CSMTPBodyPart part;
        if (!sChunk.empty() && part.SetAttachment(sChunk)) {
            if (pszTitle != nullptr)
                part.SetTitle(pszTitle);
            SetMime(true);
            m_Root.AddChildPart(part);
            ++nAdded;
        }
        nStart = nEnd + 1;
    }
    return nAdded;
}

void CSMTPMessage::RemoveHeaderLine(size_t n)
{
    if (n < m_HeaderLines.size())
        m_HeaderLines.erase(m_HeaderLines.begin() + static_cast<std::ptrdiff_t>(n));
}

// Stops at the first refused field, which the error then names. Nothing in the message is changed.
bool CSMTPMessage::CheckFields(CApiError& error) const
{
    if (!CheckAddressField("From", m_From.m_sAddress, error) || !CheckHeaderField("From", m_From.m_sName, error) ||
        !CheckAddressField("Reply-To", m_ReplyTo.m_sAddress, error) ||
        !CheckHeaderField("Reply-To", m_ReplyTo.m_sName, error) || !CheckHeaderField("Subject", m_sSubject, error) ||
        !CheckHeaderField("X-Mailer", m_sXMailer, error))
        return false;
    // Indexed by the list type, so the values of kTo, kCc and kBcc must match the order of these
    // names.
    static const char* const kListNames[] = {"To", "Cc", "Bcc"};
    for (int nType : {kTo, kCc, kBcc})
        for (const CSMTPAddress* p : *List(nType))
            if (!CheckAddressField(kListNames[nType], p->m_sAddress, error) ||
                !CheckHeaderField(kListNames[nType], p->m_sName, error))
                return false;
    for (const std::string& sLine : m_HeaderLines)
        if (!CheckHeaderField("header line", sLine, error))
            return false;
    // Part titles and types go into part headers.
    for (size_t n = 0; n < m_Root.GetChildCount(); ++n) {
        const CSMTPBodyPart* pPart = m_Root.GetChildPart(n);
        if (!CheckHeaderField("attachment name", pPart->GetTitle(), error) ||
            !CheckHeaderField("content type", pPart->GetContentType(), error))
            return false;
    }
    return true;
}

// Replaces sOut and leaves out the empty line that ends a mail header, which the sender adds. Bcc
// recipients do not appear, as the header would show them to everyone who receives the mail.
void CSMTPMessage::GetHeader(std::string& sOut) const
{
    const std::string& sCharset = m_Root.GetCharset();
    sOut = "From: " + m_From.FormatAddress(true, sCharset) + "\r\nTo: ";
    for (size_t n = 0; n < m_To.size(); ++n)
        sOut += (n > 0 ? "," : "") + m_To[n]->FormatAddress(true, sCharset);
    sOut += "\r\n";
    if (!m_Cc.empty()) {
        sOut += "Cc: ";
        for (size_t n = 0; n < m_Cc.size(); ++n)
            sOut += (n > 0 ? "," : "") + m_Cc[n]->FormatAddress(true, sCharset);
        sOut += "\r\n";
    }
    // The subject line is left open here; either the X-Mailer line or the line break after it
    // closes it.
    sOut += "Subject: " + EncodeHeaderText(m_sSubject, sCharset);
    if (!m_sXMailer.empty())
        sOut += "\r\nX-Mailer: " + m_sXMailer;
    sOut += "\r\n";
    // Three forms: plain text with its charset, multipart with the boundary that the children's
    // headers use, or a MIME root without children, which carries its own transfer encoding.
    if (!m_bMime) {
        sOut += "Content-Type: " + m_Root.GetContentType() + ";\r\n\tcharset=" + sCharset + "\r\n";
    } else if (m_Root.GetChildCount() > 0) {
        sOut += "MIME-Version: 1.0\r\nContent-Type: " + m_Root.GetContentType() + ";\r\n\tboundary=\"" +
                m_Root.GetBoundary() + "\"\r\n";
    } else {
        if (m_Root.GetBase64())
            sOut += "Content-Transfer-Encoding: base64\r\n";
        else if (m_Root.GetQuotedPrintable())
            sOut += "Content-Transfer-Encoding: quoted-printable\r\n";
        sOut += "MIME-Version: 1.0\r\nContent-Type: " + m_Root.GetContentType() + "\r\n";
    }
    if (!m_ReplyTo.m_sAddress.empty())
        sOut += "Reply-To: " + m_ReplyTo.FormatAddress(true, sCharset) + "\r\n";
    sOut += "Date: " + MailDateText(DateTime()) + "\r\n";
    for (const std::string& sLine : m_HeaderLines)
        sOut += sLine + "\r\n";
}
