#include "activity/media/mediainfofiles.h"

std::string CutToUtf16Units(const std::string& sText, size_t nUnits)
{
    size_t nPos = 0;
    size_t nUsed = 0;
    while (nPos < sText.size()) {
        const unsigned char c = static_cast<unsigned char>(sText[nPos]);
        const size_t nBytes = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const size_t nCost = nBytes == 4 ? 2 : 1;  // a pair outside the BMP
        if (nUsed + nCost > nUnits || nPos + nBytes > sText.size())
            break;
        nUsed += nCost;
        nPos += nBytes;
    }
    return nPos == sText.size() ? sText : sText.substr(0, nPos);
}

void CMediaFile::WriteRecord(const MediaFileRecord& r)
{
    Short(r.nDiskFirst);
    Short(r.nDiskLast);
    Number(r.nFlag);
    Number(r.nDirType);
    Number(r.nPathId);
    Number(r.nFileId);
    Number(r.nHeaderSize);
    Number(r.nFileSize);
    Number(r.nOriginalSize);
    Number(r.nStreamSize);
    Number(r.nBackupTime);
    Text(r.sFileName);
    Number(r.nModifyTime);
    Number(r.nGmtTime);
    Number(r.nAttributes);
    Number(r.nHeaderFlags);
    EndLine(false);
}

void CMediaPath::WriteRecord(const MediaPathRecord& r)
{
    Number(r.nId);
    Number(r.nShareId);
    Number(r.nDirId);
    Number(r.nDirType);
    Text(r.sShareName);
    Text(r.sDirName);
    EndLine(false);
}

void CMediaMail::WriteRecord(const MediaMailRecord& r)
{
    Number(r.nFileId);
    Text(r.sSubject);
    Text(r.sAttachNames);
    Number(r.nAttachNumber);
    Number(r.nMailSize);
    Number(r.nReceivedTime);
    Number(r.nCreationTime);
    Number(r.nSentTime);
    Text(r.sCategories);
    Text(r.sCompanies);
    Short(r.nImportance);
    Text(r.sTo);
    Text(r.sFrom);
    Text(r.sBcc);
    Text(r.sCc);
    Short(r.nFlag);
    Short(r.nPriority);
    EndLine(false);
}

void CMediaAS400::WriteRecord(const MediaAS400Record& r)
{
    Number(r.nFileId);
    Text(r.sObjectName);
    Text(r.sObjectType);
    Number(r.nSize);
    EndLine(false);
}

void CMediaComRef::WriteRecord(const MediaComponentRefRecord& r)
{
    Number(r.nComponentFileId);
    Number(r.nComponentGeneration);
    Number(r.nEntryFileId);
    Number(r.nEntryGeneration);
    Text(r.sEntryName);
    Number(r.nEntryFlags);
    // The two further texts are always written empty.
    AddField("");
    AddField("");
    EndLine(false);
}
