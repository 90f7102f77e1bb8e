// Test support: reads back the disk tree of one media order as a media
// restore would find it, without the server's writer code.
//
//   <request dir>/DISKnnn/disk.nnn              label, FF FE + UTF-16LE, plain
//   <request dir>/DISKnnn/ship.to               ship-to text, likewise
//   <request dir>/DISKnnn/catalog/schema.ini    1,320 bytes, enciphered with
//                                               the order's key when it has one
//   <request dir>/DISKnnn/catalog/continue.db   4 bytes LE: the next disk
//                                               (on DISK001: the last disk;
//                                               a disk filled by data files
//                                               has none)
//   <request dir>/DISKnnn/catalog/media???.txt  information files (UTF-16LE,
//                                               BOM, TAB between fields, CR LF)
//   <request dir>/DISKnnn/<app>/<bucket>/<dir>/<file id>[.<backup time>]
//                                               one part of a data file
//
// The seven information files may lie in the catalogues of the last disks;
// each must be found exactly once.  A data file's parts lie on the disks
// diskid0 to diskid1 under the same relative name, and taken in disk order
// they give the whole written file (filesize bytes).  The application of a
// file is the shareid of the directory record whose dirid is the file's
// pathid.
//
// CMediaReader::Read fills everything or names the first fault it found;
// it reads, never changes, the tree.  One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mediareader {

// One line of mediafil.txt (16 columns).
struct FileRow {
    int64_t nDiskFirst = 0, nDiskLast = 0, nFlag = 0, nDirType = 0, nPathId = 0, nFileId = 0;
    int64_t nHeaderSize = 0, nFileSize = 0, nOriginalSize = 0, nStreamSize = 0, nBackupTime = 0;
    std::string sFileName;
    int64_t nModifyTime = 0, nGmtTime = 0, nAttributes = 0, nHeaderFlags = 0;
};
// mediapat.txt (6 columns).
struct PathRow {
    int64_t nId = 0, nShareId = 0, nDirId = 0, nDirType = 0;
    std::string sShareName, sDirName;
};
// mediamai.txt (17 columns).
struct MailRow {
    int64_t nFileId = 0;
    std::string sSubject, sAttachNames;
    int64_t nAttachNumber = 0, nMailSize = 0, nReceivedTime = 0, nCreationTime = 0, nSentTime = 0;
    std::string sCategories, sCompanies;
    int64_t nImportance = 0;
    std::string sTo, sFrom, sBcc, sCc;
    int64_t nFlag = 0, nPriority = 0;
};
// mediaas4.txt (4 columns).
struct AS400Row {
    int64_t nFileId = 0;
    std::string sObjectName, sObjectType;
    int64_t nSize = 0;
};
// mediacom.txt (8 columns).
struct ComponentRow {
    int64_t nComponentFileId = 0, nComponentGeneration = 0, nEntryFileId = 0, nEntryGeneration = 0;
    std::string sEntryName;
    int64_t nEntryFlags = 0;
    std::string sExtra1, sExtra2;
};

// What one disk directory holds besides its data files.
struct Disk {
    int64_t nNumber = 0;
    std::string sLabel;   // UTF-8
    std::string sShipTo;  // UTF-8
    bool bHasCatalog = false;
    std::string sSchema;             // deciphered schema.ini
    bool bSchemaEnciphered = false;  // it carried the enciphered header
    int64_t nContinue = -1;          // continue.db, -1 when absent
    std::vector<std::string> infoFiles;  // information files found here
};

// One information file, deciphered and split into lines of fields (UTF-8).
struct InfoFile {
    int64_t nDisk = 0;
    bool bEnciphered = false;
    std::vector<std::vector<std::string>> lines;
};

// The information files, with their column counts.
extern const char* const kInfoFileNames[7];
int InfoFileColumns(const std::string& sName);

// UTF-16LE to UTF-8; false on a lone or reversed surrogate or an odd
// length.
bool Utf16LeToUtf8(const std::string& sUtf16, std::string& sUtf8);

class CMediaReader {
public:
    // sRequestDir: "<buf_dir><id>" with or without a trailing '/'.  sKey:
    // the order's key (empty: none); at most its first 32 bytes count.
    CMediaReader(std::string sRequestDir, std::string sKey);

    // Reads the disks, their catalogues and the information files, and
    // checks the disk numbers and continuation chain.  False with Error()
    // naming the path and fault.
    bool Read();
    const std::string& Error() const { return m_sError; }

    const std::vector<Disk>& Disks() const { return m_Disks; }
    const std::map<std::string, InfoFile>& InfoFiles() const { return m_Info; }
    const std::vector<FileRow>& Files() const { return m_Files; }
    const std::vector<PathRow>& Paths() const { return m_Paths; }
    const std::vector<MailRow>& Mails() const { return m_Mails; }
    const std::vector<AS400Row>& AS400Objects() const { return m_AS400; }
    const std::vector<ComponentRow>& Components() const { return m_Components; }

    // The relative part name of a file below each disk directory
    // ("<app>/<bucket>/<dir>/<file id>[.<backup time>]"); nItemLevel 8 adds
    // the backup time, 7 does not.
    static std::string PartName(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int nItemLevel,
                                int64_t nBackupTime);
    // Rejoins a file's parts from disks diskid0 to diskid1 (deciphered).
    // nItemLevel 0 takes whichever of the two names exists.  False when the
    // directory is not catalogued, a part is missing, a disk outside the
    // range holds a part, or the joined size is not filesize.
    bool Rejoin(const FileRow& file, std::string& sContent, int nItemLevel = 0);

private:
    bool Fail(const std::string& sWhat);
    bool ReadDisk(Disk& disk);
    bool ReadInfoFile(const std::string& sPath, const std::string& sName, int64_t nDisk);
    bool ParseRows();
    // Reads a whole file through the enciphered stream with the key.
    bool ReadWhole(const std::string& sPath, std::string& sData, bool* pEnciphered);
    std::string DiskDir(int64_t nDisk) const;

    std::string m_sRequestDir;
    std::string m_sKey;
    std::string m_sError;
    std::vector<Disk> m_Disks;
    std::map<std::string, InfoFile> m_Info;
    std::vector<FileRow> m_Files;
    std::vector<PathRow> m_Paths;
    std::vector<MailRow> m_Mails;
    std::vector<AS400Row> m_AS400;
    std::vector<ComponentRow> m_Components;
};

// The lines of the information files a reader read, for comparing whole
// catalogues: "<file>: <column>|<column>..." a line, a form feed shown as
// "<FF>", the files in kInfoFileNames' order, each file's lines sorted.
std::string CatalogueListing(const CMediaReader& reader);

}  // namespace mediareader
