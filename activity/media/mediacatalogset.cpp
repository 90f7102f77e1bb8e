#include "activity/media/mediacatalogset.h"

#include "activity/media/mediadisks.h"
#include "activity/media/mediainfofiles.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"

const char* const kMediaInfoFileNames[7] = {"mediafil.txt", "mediapat.txt", "mediamai.txt", "mediagap.txt",
                                            "mediaclo.txt", "mediacom.txt", "mediaas4.txt"};

void CMediaCatalog::Add(const MediaFileRecord& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Files.push_back(record);
}

void CMediaCatalog::Add(const MediaPathRecord& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Paths.push_back(record);
}

void CMediaCatalog::Add(const MediaMailRecord& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Mails.push_back(record);
}

void CMediaCatalog::Add(const MediaAS400Record& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_AS400.push_back(record);
}

void CMediaCatalog::Add(const MediaComponentRefRecord& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ComRefs.push_back(record);
}

void CMediaCatalog::Add(const MediaItemRecord& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Items[record.nFileId] = record.item;
}

void CMediaCatalog::Add(const Office365ItemRecord& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clouds.push_back(record);
}

size_t CMediaCatalog::Pending() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Files.size() + m_Paths.size() + m_Mails.size() + m_AS400.size() + m_ComRefs.size() + m_Items.size() +
           m_Clouds.size();
}

bool CMediaCatalog::Drain(CQvBinaryFileStream& spill, const MediaDiskState& state, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string sBatch;
    for (const auto& r : m_Files)
        AppendSpillRecord(sBatch, r);
    for (const auto& r : m_Paths)
        AppendSpillRecord(sBatch, r);
    for (const auto& r : m_Mails)
        AppendSpillRecord(sBatch, r);
    for (const auto& r : m_AS400)
        AppendSpillRecord(sBatch, r);
    for (const auto& r : m_ComRefs)
        AppendSpillRecord(sBatch, r);
    for (const auto& entry : m_Items) {
        MediaItemRecord record;
        record.nFileId = entry.first;
        record.item = entry.second;
        if (!AppendSpillRecord(sBatch, record)) {
            SetKeyError(error, 0x301, "QVERR_CD_ITEM_NOT_ARCHIVED", entry.first);
            return false;
        }
    }
    for (const auto& r : m_Clouds)
        AppendSpillRecord(sBatch, r);
    if (sBatch.empty())
        return true;
    AppendSpillRecord(sBatch, state);
    const int64_t nStart = spill.GetPosition(error);
    bool bDone = nStart >= 0;
    // Written in pieces of at most 1 GiB (the stream's count is 32-bit).
    for (size_t nAt = 0; bDone && nAt < sBatch.size(); nAt += 1u << 30) {
        const size_t nPart = sBatch.size() - nAt < (1u << 30) ? sBatch.size() - nAt : (1u << 30);
        bDone = spill.Write(sBatch.data() + nAt, static_cast<uint32_t>(nPart), error);
    }
    if (!bDone) {
        // No half batch stays behind: the next checkpoint writes it whole.
        CApiError cut;
        if (nStart >= 0 && spill.Seek(nStart, 0, cut))
            spill.Truncate(cut);
        return false;
    }
    m_Files.clear();
    m_Paths.clear();
    m_Mails.clear();
    m_AS400.clear();
    m_ComRefs.clear();
    m_Items.clear();
    m_Clouds.clear();
    return true;
}

namespace mediacatalogset {
namespace {

// The seven writers in their opening order.
struct Writers {
    CMediaFile file;
    CMediaPath path;
    CMediaMail mail;
    CMediaGapp gap;
    CMediaCloud cloud;
    CMediaAS400 as400;
    CMediaComRef comRef;
};

void SetMalformedError(CApiError& error, int32_t nType)
{
    SetKeyError(error, 0x301, "QVERR_CD_SPILL_RECORD_MALFORMED", nType);
}

}  // namespace
}  // namespace mediacatalogset

bool CMediaCatalog::Export(CMediaDiskLayout& layout, const std::string& sSpillPath, const std::string& sKey,
                           CApiErrorHolder* pHolder)
{
    CApiError error;
    if (layout.GetDiskNumber() > 1 && !layout.WriteContinueFile(1, layout.GetDiskNumber(), error)) {
        pHolder->AddError(error);
        return false;
    }
    const std::string sDir = layout.RequestDirectory() + '/';
    const char* const kTemporary[7] = {"mediafil.tmp", "mediapat.tmp", "mediamai.tmp", "mediagap.tmp",
                                       "mediaclo.tmp", "mediaas4.tmp", "mediacom.tmp"};
    mediacatalogset::Writers w;
    CTabSeparatedFile* const writers[7] = {&w.file, &w.path, &w.mail, &w.gap, &w.cloud, &w.as400, &w.comRef};
    const auto* pKey = reinterpret_cast<const unsigned char*>(sKey.data());
    for (int n = 0; n < 7; ++n)
        if (!writers[n]->Open(pHolder, sDir + kTemporary[n], pKey, static_cast<uint32_t>(sKey.size())))
            return false;

    if (!sSpillPath.empty()) {
        CMediaSpillReader reader;
        if (!reader.Open(sSpillPath, error)) {
            pHolder->AddError(error);
            return false;
        }
        int32_t nType = 0;
        std::string sPayload;
        while (reader.Next(nType, sPayload, error)) {
            bool bParsed = true;
            switch (nType) {
            case kSpillFile: {
                MediaFileRecord r;
                if ((bParsed = ParseSpillPayload(sPayload, r)))
                    w.file.WriteRecord(r);
                break;
            }
            case kSpillDirectory: {
                MediaPathRecord r;
                if ((bParsed = ParseSpillPayload(sPayload, r)))
                    w.path.WriteRecord(r);
                break;
            }
            case kSpillMail: {
                MediaMailRecord r;
                if ((bParsed = ParseSpillPayload(sPayload, r)))
                    w.mail.WriteRecord(r);
                break;
            }
            case kSpillAS400: {
                MediaAS400Record r;
                if ((bParsed = ParseSpillPayload(sPayload, r)))
                    w.as400.WriteRecord(r);
                break;
            }
            case kSpillComponentRef: {
                MediaComponentRefRecord r;
                if ((bParsed = ParseSpillPayload(sPayload, r)))
                    w.comRef.WriteRecord(r);
                break;
            }
            case kSpillItem: {
                MediaItemRecord r;
                if ((bParsed = ParseSpillPayload(sPayload, r)))
                    w.gap.WriteRecord(r.nFileId, r.item);
                break;
            }
            case kSpillCloudItem: {
                Office365ItemRecord r;
                if ((bParsed = ParseSpillPayload(sPayload, r)))
                    w.cloud.WriteRecord(r);
                break;
            }
            default:
                break;
            }
            if (!bParsed) {
                mediacatalogset::SetMalformedError(error, nType);
                pHolder->AddError(error);
                return false;
            }
        }
        if (reader.Failed()) {
            error.AddErrorText(sSpillPath.c_str());
            pHolder->AddError(error);
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& r : m_Files)
            w.file.WriteRecord(r);
        for (const auto& r : m_Paths)
            w.path.WriteRecord(r);
        for (const auto& r : m_Mails)
            w.mail.WriteRecord(r);
        for (const auto& r : m_AS400)
            w.as400.WriteRecord(r);
        for (const auto& r : m_ComRefs)
            w.comRef.WriteRecord(r);
        for (const auto& entry : m_Items)
            w.gap.WriteRecord(entry.first, entry.second);
        for (const auto& r : m_Clouds)
            w.cloud.WriteRecord(r);
    }
    for (CTabSeparatedFile* pWriter : writers)
        pWriter->Close();

    for (const char* pszName : kMediaInfoFileNames) {
        std::string sTemporary = sDir + pszName;
        sTemporary.replace(sTemporary.size() - 3, 3, "tmp");
        if (!layout.MoveToCatalog(sTemporary, pszName, pHolder))
            return false;
    }
    return true;
}
