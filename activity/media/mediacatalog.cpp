#include "activity/media/mediacatalog.h"

#include <cstring>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/ombrixitemxml.h"

namespace mediacatalog {
namespace {

constexpr int32_t kSpillErrorType = 0x301;
constexpr size_t kReadChunk = 131072;

template <typename T>
void PutInt(std::string& s, int64_t nValue)
{
    const uint64_t n = static_cast<uint64_t>(static_cast<T>(nValue));
    for (size_t i = 0; i < sizeof(T); ++i)
        s += static_cast<char>((n >> (8 * i)) & 0xFF);
}

void PutText(std::string& s, const std::string& sText)
{
    // A text ends at its first zero byte in the spill form.
    s.append(sText.c_str());
    s += '\0';
}

// Wraps a payload built into sPayload as one record of sOut.
void PutRecord(std::string& sOut, int32_t nType, const std::string& sPayload)
{
    PutInt<int32_t>(sOut, nType);
    PutInt<int32_t>(sOut, static_cast<int64_t>(sPayload.size()));
    sOut += sPayload;
}

// Reads fields of a payload in order; any shortfall sets the failure.
class CPayloadReader {
public:
    explicit CPayloadReader(const std::string& sPayload) : m_s(sPayload) {}
    template <typename T>
    int64_t Int()
    {
        if (m_nPos + sizeof(T) > m_s.size()) {
            m_bOk = false;
            return 0;
        }
        uint64_t n = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            n |= static_cast<uint64_t>(static_cast<unsigned char>(m_s[m_nPos + i])) << (8 * i);
        m_nPos += sizeof(T);
        return static_cast<T>(n);
    }
    std::string Text()
    {
        const size_t nEnd = m_nPos < m_s.size() ? m_s.find('\0', m_nPos) : std::string::npos;
        if (nEnd == std::string::npos) {
            m_bOk = false;
            return {};
        }
        std::string sText = m_s.substr(m_nPos, nEnd - m_nPos);
        m_nPos = nEnd + 1;
        return sText;
    }
    bool Ok() const { return m_bOk; }

private:
    const std::string& m_s;
    size_t m_nPos = 0;
    bool m_bOk = true;
};

uint32_t ReadU32(const std::string& s, size_t nAt)
{
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<unsigned char>(s[nAt + i])) << (8 * i);
    return n;
}

}  // namespace
}  // namespace mediacatalog

void AppendSpillRecord(std::string& sOut, const MediaFileRecord& r)
{
    using mediacatalog::PutInt;
    std::string p;
    PutInt<int16_t>(p, r.nDiskFirst);
    PutInt<int16_t>(p, r.nDiskLast);
    PutInt<int32_t>(p, r.nFlag);
    PutInt<int32_t>(p, r.nDirType);
    PutInt<int32_t>(p, r.nPathId);
    PutInt<int32_t>(p, r.nFileId);
    PutInt<int32_t>(p, r.nHeaderSize);
    PutInt<int64_t>(p, r.nFileSize);
    PutInt<int64_t>(p, r.nOriginalSize);
    PutInt<int64_t>(p, r.nStreamSize);
    PutInt<int32_t>(p, r.nBackupTime);
    mediacatalog::PutText(p, r.sFileName);
    PutInt<int32_t>(p, r.nModifyTime);
    PutInt<int32_t>(p, r.nGmtTime);
    PutInt<int32_t>(p, r.nAttributes);
    PutInt<int32_t>(p, r.nHeaderFlags);
    mediacatalog::PutRecord(sOut, kSpillFile, p);
}

void AppendSpillRecord(std::string& sOut, const MediaPathRecord& r)
{
    using mediacatalog::PutInt;
    std::string p;
    PutInt<int32_t>(p, r.nId);
    PutInt<int32_t>(p, r.nShareId);
    PutInt<int32_t>(p, r.nDirId);
    PutInt<int32_t>(p, r.nDirType);
    mediacatalog::PutText(p, r.sShareName);
    mediacatalog::PutText(p, r.sDirName);
    mediacatalog::PutRecord(sOut, kSpillDirectory, p);
}

void AppendSpillRecord(std::string& sOut, const MediaMailRecord& r)
{
    using mediacatalog::PutInt;
    using mediacatalog::PutText;
    std::string p;
    PutInt<int32_t>(p, r.nFileId);
    PutText(p, r.sSubject);
    PutText(p, r.sAttachNames);
    PutInt<int32_t>(p, r.nAttachNumber);
    PutInt<int32_t>(p, r.nMailSize);
    PutInt<int32_t>(p, r.nReceivedTime);
    PutInt<int32_t>(p, r.nCreationTime);
    PutInt<int32_t>(p, r.nSentTime);
    PutText(p, r.sCategories);
    PutText(p, r.sCompanies);
    PutInt<int16_t>(p, r.nImportance);
    PutText(p, r.sTo);
    PutText(p, r.sFrom);
    PutText(p, r.sBcc);
    PutText(p, r.sCc);
    PutInt<int16_t>(p, r.nFlag);
    PutInt<int16_t>(p, r.nPriority);
    mediacatalog::PutRecord(sOut, kSpillMail, p);
}

void AppendSpillRecord(std::string& sOut, const MediaAS400Record& r)
{
    using mediacatalog::PutInt;
    std::string p;
    PutInt<int32_t>(p, r.nFileId);
    mediacatalog::PutText(p, r.sObjectName);
    mediacatalog::PutText(p, r.sObjectType);
    PutInt<int64_t>(p, r.nSize);
    mediacatalog::PutRecord(sOut, kSpillAS400, p);
}

void AppendSpillRecord(std::string& sOut, const MediaComponentRefRecord& r)
{
    using mediacatalog::PutInt;
    std::string p;
    PutInt<int32_t>(p, r.nComponentFileId);
    PutInt<int32_t>(p, r.nComponentGeneration);
    PutInt<int32_t>(p, r.nEntryFileId);
    PutInt<int32_t>(p, r.nEntryGeneration);
    mediacatalog::PutText(p, r.sEntryName);
    PutInt<int32_t>(p, r.nEntryFlags);
    mediacatalog::PutText(p, r.sExtra1);
    mediacatalog::PutText(p, r.sExtra2);
    mediacatalog::PutRecord(sOut, kSpillComponentRef, p);
}

void AppendSpillRecord(std::string& sOut, const MediaDiskState& state)
{
    std::string p;
    mediacatalog::PutInt<int32_t>(p, state.nDisk);
    mediacatalog::PutInt<int64_t>(p, state.nRemaining);
    mediacatalog::PutRecord(sOut, kSpillDiskState, p);
}

void AppendSpillKeyRecord(std::string& sOut, int32_t nKeyKind, const std::string& sStoredKey)
{
    std::string p;
    mediacatalog::PutInt<int32_t>(p, nKeyKind);
    mediacatalog::PutText(p, sStoredKey);
    mediacatalog::PutRecord(sOut, kSpillKey, p);
}

bool ParseSpillPayload(const std::string& sPayload, MediaFileRecord& r)
{
    mediacatalog::CPayloadReader in(sPayload);
    r.nDiskFirst = static_cast<int16_t>(in.Int<int16_t>());
    r.nDiskLast = static_cast<int16_t>(in.Int<int16_t>());
    r.nFlag = in.Int<int32_t>();
    r.nDirType = in.Int<int32_t>();
    r.nPathId = in.Int<int32_t>();
    r.nFileId = in.Int<int32_t>();
    r.nHeaderSize = in.Int<int32_t>();
    r.nFileSize = in.Int<int64_t>();
    r.nOriginalSize = in.Int<int64_t>();
    r.nStreamSize = in.Int<int64_t>();
    r.nBackupTime = in.Int<int32_t>();
    r.sFileName = in.Text();
    r.nModifyTime = in.Int<int32_t>();
    r.nGmtTime = in.Int<int32_t>();
    r.nAttributes = in.Int<int32_t>();
    r.nHeaderFlags = in.Int<int32_t>();
    return in.Ok();
}

bool ParseSpillPayload(const std::string& sPayload, MediaPathRecord& r)
{
    mediacatalog::CPayloadReader in(sPayload);
    r.nId = in.Int<int32_t>();
    r.nShareId = in.Int<int32_t>();
    r.nDirId = in.Int<int32_t>();
    r.nDirType = in.Int<int32_t>();
    r.sShareName = in.Text();
    r.sDirName = in.Text();
    return in.Ok();
}

bool ParseSpillPayload(const std::string& sPayload, MediaMailRecord& r)
{
    mediacatalog::CPayloadReader in(sPayload);
    r.nFileId = in.Int<int32_t>();
    r.sSubject = in.Text();
    r.sAttachNames = in.Text();
    r.nAttachNumber = in.Int<int32_t>();
    r.nMailSize = in.Int<int32_t>();
    r.nReceivedTime = in.Int<int32_t>();
    r.nCreationTime = in.Int<int32_t>();
    r.nSentTime = in.Int<int32_t>();
    r.sCategories = in.Text();
    r.sCompanies = in.Text();
    r.nImportance = static_cast<int16_t>(in.Int<int16_t>());
    r.sTo = in.Text();
    r.sFrom = in.Text();
    r.sBcc = in.Text();
    r.sCc = in.Text();
    r.nFlag = static_cast<int16_t>(in.Int<int16_t>());
    r.nPriority = static_cast<int16_t>(in.Int<int16_t>());
    return in.Ok();
}

bool ParseSpillPayload(const std::string& sPayload, MediaAS400Record& r)
{
    mediacatalog::CPayloadReader in(sPayload);
    r.nFileId = in.Int<int32_t>();
    r.sObjectName = in.Text();
    r.sObjectType = in.Text();
    r.nSize = in.Int<int64_t>();
    return in.Ok();
}

bool ParseSpillPayload(const std::string& sPayload, MediaComponentRefRecord& r)
{
    mediacatalog::CPayloadReader in(sPayload);
    r.nComponentFileId = in.Int<int32_t>();
    r.nComponentGeneration = in.Int<int32_t>();
    r.nEntryFileId = in.Int<int32_t>();
    r.nEntryGeneration = in.Int<int32_t>();
    r.sEntryName = in.Text();
    r.nEntryFlags = in.Int<int32_t>();
    r.sExtra1 = in.Text();
    r.sExtra2 = in.Text();
    return in.Ok();
}

bool ParseSpillPayload(const std::string& sPayload, MediaDiskState& state)
{
    mediacatalog::CPayloadReader in(sPayload);
    state.nDisk = in.Int<int32_t>();
    state.nRemaining = in.Int<int64_t>();
    return in.Ok();
}

bool ParseSpillKeyPayload(const std::string& sPayload, int32_t& nKeyKind, std::string& sStoredKey)
{
    mediacatalog::CPayloadReader in(sPayload);
    nKeyKind = static_cast<int32_t>(in.Int<int32_t>());
    sStoredKey = in.Text();
    return in.Ok();
}

bool CMediaSpillReader::Open(const std::string& sPath, CApiError& error)
{
    m_Buffer.clear();
    m_nStart = 0;
    m_bEnd = false;
    m_bFailed = false;
    m_nOffset = 0;
    if (m_File.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error)) {
        m_nFileSize = m_File.GetSize();
        return true;
    }
    error.AddErrorText(sPath.c_str());
    return false;
}

bool CMediaSpillReader::Fill(size_t nBytes, CApiError& error)
{
    while (m_Buffer.size() - m_nStart < nBytes) {
        if (m_bEnd)
            return false;
        if (m_nStart > 0) {
            m_Buffer.erase(0, m_nStart);
            m_nStart = 0;
        }
        const size_t nHave = m_Buffer.size();
        const size_t nChunk = nBytes - nHave > mediacatalog::kReadChunk ? nBytes - nHave : mediacatalog::kReadChunk;
        m_Buffer.resize(nHave + nChunk);
        if (!m_File.Read(&m_Buffer[nHave], static_cast<uint32_t>(nChunk), error)) {
            m_Buffer.resize(nHave);
            m_bEnd = m_bFailed = true;
            return false;
        }
        const int nRead = m_File.GetLastCount();
        m_Buffer.resize(nHave + (nRead > 0 ? static_cast<size_t>(nRead) : 0));
        if (nRead <= 0)
            m_bEnd = true;
    }
    return true;
}

bool CMediaSpillReader::Next(int32_t& nType, std::string& sPayload, CApiError& error)
{
    if (!m_File.IsOpen())
        return false;
    if (!Fill(8, error)) {
        if (!m_bFailed && m_Buffer.size() > m_nStart) {
            m_bFailed = true;
            SetKeyError(error, mediacatalog::kSpillErrorType, "QVERR_CD_SPILL_RECORD_INCOMPLETE",
                        static_cast<int64_t>(m_Buffer.size() - m_nStart));
        }
        return false;
    }
    nType = static_cast<int32_t>(mediacatalog::ReadU32(m_Buffer, m_nStart));
    const size_t nLength = mediacatalog::ReadU32(m_Buffer, m_nStart + 4);
    // A length beyond the end of the file is never allocated.
    const bool bBeyond = m_nFileSize >= 0 && static_cast<int64_t>(nLength) > m_nFileSize - m_nOffset - 8;
    if (bBeyond || !Fill(8 + nLength, error)) {
        if (!m_bFailed) {
            m_bFailed = true;
            SetKeyError(error, mediacatalog::kSpillErrorType, "QVERR_CD_SPILL_RECORD_INCOMPLETE",
                        static_cast<int64_t>(m_Buffer.size() - m_nStart));
        }
        return false;
    }
    sPayload.assign(m_Buffer, m_nStart + 8, nLength);
    m_nStart += 8 + nLength;
    m_nOffset += static_cast<int64_t>(8 + nLength);
    return true;
}

namespace mediacatalog {
namespace {

// The spilled fields of a cloud item record in spill order, for a visitor
// with Text, I16, I32 and I64 (R is the record, const or not).
template <typename V, typename R>
void VisitCloudFields(V& v, R& r)
{
    v.Text(r.dirname);
    v.I32(r.fileid);
    v.Text(r.itemname);
    v.I16(r.itemtype);
    v.Text(r.itempath);
    v.Text(r.itemmimetype);
    v.I64(r.creationdate);
    for (auto* p : {&r.labels, &r.revisions, &r.documentname, &r.group, &r.address, &r.birthday, &r.email,
                    &r.events, &r.nickname, &r.organization, &r.phone, &r.relation, &r.contactname, &r.author})
        v.Text(*p);
    v.I64(r.todate);
    v.I64(r.fromdate);
    v.Text(r.title);
    v.Text(r.subject);
    v.Text(r.attachments);
    v.I64(r.sentdate);
    v.I64(r.receiveddate);
    for (auto* p : {&r.bccaddr, &r.ccaddr, &r.fromaddr, &r.toaddr, &r.inreplyto, &r.messageflag, &r.priority,
                    &r.importance})
        v.Text(*p);
    v.I32(r.attachmentcount);
    v.Text(r.webspace);
    v.I64(r.size);
    v.Text(r.changekey);
    v.Text(r.folderid);
    v.I32(r.status);
    v.I64(r.eventtime);
    v.Text(r.duration);
    v.I32(r.isalldayevent);
    v.I32(r.iscancelled);
    v.I32(r.ismeeting);
    v.I32(r.isrecurring);
    v.Text(r.mailadmin);
    v.Text(r.mapirecipient);
    v.Text(r.mailpager);
    v.Text(r.mailreferences);
}

struct CloudPut {
    std::string& s;
    void Text(const std::string& t) { PutText(s, t); }
    template <typename N> void I16(N n) { PutInt<int16_t>(s, n); }
    template <typename N> void I32(N n) { PutInt<int32_t>(s, n); }
    template <typename N> void I64(N n) { PutInt<int64_t>(s, n); }
};

struct CloudGet {
    CPayloadReader& in;
    void Text(std::string& t) { t = in.Text(); }
    template <typename N> void I16(N& n) { n = static_cast<N>(in.Int<int16_t>()); }
    template <typename N> void I32(N& n) { n = static_cast<N>(in.Int<int32_t>()); }
    template <typename N> void I64(N& n) { n = static_cast<N>(in.Int<int64_t>()); }
};

}  // namespace
}  // namespace mediacatalog

void AppendSpillRecord(std::string& sOut, const Office365ItemRecord& r)
{
    std::string p;
    mediacatalog::CloudPut put{p};
    mediacatalog::VisitCloudFields(put, r);
    mediacatalog::PutRecord(sOut, kSpillCloudItem, p);
}

bool ParseSpillPayload(const std::string& sPayload, Office365ItemRecord& r)
{
    mediacatalog::CPayloadReader in(sPayload);
    mediacatalog::CloudGet get{in};
    mediacatalog::VisitCloudFields(get, r);
    return in.Ok();
}

bool AppendSpillRecord(std::string& sOut, const MediaItemRecord& r)
{
    std::string sXml;
    if (!Ombrix::SaveItemToXml(r.item, sXml))
        return false;
    std::string p;
    mediacatalog::PutInt<int32_t>(p, r.nFileId);
    mediacatalog::PutInt<int32_t>(p, 0);
    // The whole text, never cut: a zero byte inside it is not expected from
    // the archive, and the reader stops at the first one.
    p += sXml;
    p += '\0';
    mediacatalog::PutRecord(sOut, kSpillItem, p);
    return true;
}

bool ParseSpillPayload(const std::string& sPayload, MediaItemRecord& r)
{
    if (sPayload.size() < 8)
        return false;
    r.nFileId = static_cast<int32_t>(mediacatalog::ReadU32(sPayload, 0));
    return Ombrix::LoadItemFromXml(sPayload.data() + 8, sPayload.size() - 8, r.item);
}
