/*
 * Loads the disk tree of a media order into memory in passes, each relying on the one before. Read
 * lists the DISKnnn directories, ReadDisk and ReadInfoFile load and split each disk's texts, and
 * ParseRows turns the fields into typed rows once the disk chain and the set of seven information
 * files have been checked. Rejoin works on the disks and directory rows this leaves behind, so it
 * needs a successful Read first. Faults go through Fail, which keeps the first message and returns
 * false up the call chain.
 */
#include "common/mediareader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "ombrixapi/apierror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filestream.h"

namespace mediareader {

// The order matters: ReadDisk looks for the files in it, Read reports the first missing one in it,
// and CatalogueListing prints in it.
const char* const kInfoFileNames[7] = {"mediafil.txt", "mediapat.txt", "mediamai.txt", "mediagap.txt",
                                       "mediaclo.txt", "mediacom.txt", "mediaas4.txt"};

// ReadInfoFile holds each line to this count, which is what lets ParseRows index fields without a
// bounds check. An unknown name gives -1, which no line can match, since SplitLine returns at
// least one field. A changed count needs the matching change in ParseRows.
int InfoFileColumns(const std::string& sName)
{
    static const std::map<std::string, int> kColumns = {
        {"mediafil.txt", 16}, {"mediapat.txt", 6}, {"mediamai.txt", 17}, {"mediagap.txt", 39},
        {"mediaclo.txt", 53}, {"mediacom.txt", 8}, {"mediaas4.txt", 4}};
    auto it = kColumns.find(sName);
    return it == kColumns.end() ? -1 : it->second;
}

namespace {

// 14 characters and a terminator; ReadWhole compares the 14 only.
const char kEncMarker[] = "OMBRIX OFFLINE";

// True only for the kind asked for: a directory where a file is expected counts as absent.
bool Exists(const std::string& sPath, bool bDirectory)
{
    struct stat st {};
    // lstat does not follow symbolic links, so a link to a file or directory counts as absent too.
    if (lstat(sPath.c_str(), &st) != 0)
        return false;
    return bDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// For the files that are read without the key: the label, ship.to and continue.db.
bool ReadPlain(const std::string& sPath, std::string& sData)
{
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
        return false;
    sData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Appends one code point in one to four bytes. The caller must pass a scalar value up to 0x10FFFF;
// Utf16LeToUtf8 has already refused lone surrogates.
void AppendUtf8(std::string& s, uint32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC: the top four bits give E2, the middle six give 82, the low six give AC.
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A UTF-16LE file with its byte-order mark, as UTF-8.
bool MarkedUtf16(const std::string& sData, std::string& sText)
{
    // The casts are needed where char is signed: a byte FF would then be -1 and never equal 0xFF.
    if (sData.size() < 2 || static_cast<unsigned char>(sData[0]) != 0xFF ||
        static_cast<unsigned char>(sData[1]) != 0xFE)
        return false;
    // The mark is cut off, so it does not end up in the first field. A file of the mark alone is
    // valid and gives an empty text.
    return Utf16LeToUtf8(sData.substr(2), sText);
}

// Parses a decimal number that must fill the whole field; n is left as it was on failure.
bool ParseNumber(const std::string& s, int64_t& n)
{
    // strtoll would take an empty text as 0 and stop at its terminator, so the check below would
    // let it pass.
    if (s.empty())
        return false;
    char* pEnd = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a fault.
    errno = 0;
    long long v = strtoll(s.c_str(), &pEnd, 10);
    // errno catches values outside 64 bits, the end pointer trailing characters: "12x" stops at
    // the x.
    if (errno != 0 || *pEnd != '\0')
        return false;
    n = v;
    return true;
}

// Gives one field more than there are tabs, keeping empty ones: "a", tab, tab, "b" gives "a", ""
// and "b". An empty line gives one empty field.
std::vector<std::string> SplitLine(const std::string& sLine)
{
    std::vector<std::string> fields(1);
    for (char c : sLine) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

bool Utf16LeToUtf8(const std::string& sUtf16, std::string& sUtf8)
{
    // On failure the output keeps what was converted before the fault.
    sUtf8.clear();
    if (sUtf16.size() % 2 != 0)
        return false;
    // Joins the bytes at i and i + 1, low byte first. The even length checked above keeps i + 1
    // inside the text.
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(sUtf16[i])) |
               static_cast<uint32_t>(static_cast<unsigned char>(sUtf16[i + 1])) << 8;
    };
    for (size_t i = 0; i < sUtf16.size(); i += 2) {
        uint32_t c = unit(i);
        // A low surrogate here has no high one before it, as a proper pair is consumed whole
        // below.
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate as the last unit has no partner to read.
            if (i + 2 >= sUtf16.size())
                return false;
            uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low surrogate; the loop's own step would land on it and refuse it as lone.
            i += 2;
        }
        AppendUtf8(sUtf8, c);
    }
    return true;
}

CMediaReader::CMediaReader(std::string sRequestDir, std::string sKey)
    : m_sRequestDir(std::move(sRequestDir)), m_sKey(std::move(sKey))
{
    // DiskDir adds its own '/'. A lone "/" is kept, so the path does not become empty.
    while (m_sRequestDir.size() > 1 && m_sRequestDir.back() == '/')
        m_sRequestDir.pop_back();
    if (m_sKey.size() > 32)
        m_sKey.resize(32);
}

// Returns false so that callers can write "return Fail(...)". Only the first message is kept, so
// an outer caller cannot overwrite the precise one; Read and Rejoin therefore clear it when they
// start.
bool CMediaReader::Fail(const std::string& sWhat)
{
    if (m_sError.empty())
        m_sError = sWhat;
    return false;
}

std::string CMediaReader::DiskDir(int64_t nDisk) const
{
    char sz[32];
    // Three digits are a minimum: 1 gives DISK001, 1000 gives DISK1000. Read accepts the same
    // spellings only.
    snprintf(sz, sizeof sz, "/DISK%03lld", static_cast<long long>(nDisk));
    return m_sRequestDir + sz;
}

std::string CMediaReader::PartName(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int nItemLevel,
                                   int64_t nBackupTime)
{
    // A bucket holds 16384 directory ids and buckets count from 1: ids 0 to 16383 lie in 1, id
    // 20000 in 2. Application 3, directory 20000, file 5 gives "3/2/20000/5", and with level 8 and
    // backup time 1700 "3/2/20000/5.1700".
    std::string s = std::to_string(nApplicationId) + "/" + std::to_string((nDirectoryId >> 14) + 1) + "/" +
                    std::to_string(nDirectoryId) + "/" + std::to_string(nFileId);
    if (nItemLevel == 8)
        s += "." + std::to_string(nBackupTime);
    return s;
}

// pEnciphered is an output and a switch: a null pointer marks a data part and turns the header
// check off.
bool CMediaReader::ReadWhole(const std::string& sPath, std::string& sData, bool* pEnciphered)
{
    CQvEncFileStream stream(reinterpret_cast<const unsigned char*>(m_sKey.data()),
                            static_cast<uint32_t>(m_sKey.size()));
    CApiError error;
    if (!stream.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error))
        return Fail(sPath + ": cannot be opened (error " + std::to_string(error.m_nNumber) + ")");
    // Catalogue files (pEnciphered given) with the header but no key to read
    // them would be taken for noise: named as enciphered instead.  Parts
    // are not checked, their content may start with anything.
    if (m_sKey.empty() && pEnciphered != nullptr) {
        char marker[14];
        // A file shorter than 14 bytes cannot carry the header and is read on as it is.
        if (stream.Read(marker, sizeof marker, error) && stream.GetLastCount() == 14 &&
            std::string(marker, 14) == std::string(kEncMarker, 14))
            return Fail(sPath + ": enciphered, but no key was given");
        // The probe has consumed the first bytes; without going back they would be missing from
        // the data.
        stream.Seek(0, 0, error);
    }
    if (pEnciphered != nullptr)
        *pEnciphered = stream.IsEnciphered();
    sData.clear();
    char buffer[65536];
    // A call may return less than a full buffer; only a count of zero or less ends the file.
    for (;;) {
        if (!stream.Read(buffer, sizeof buffer, error))
            return Fail(sPath + ": read failed");
        int n = stream.GetLastCount();
        if (n <= 0)
            break;
        sData.append(buffer, static_cast<size_t>(n));
    }
    stream.Close(error);
    return true;
}

// The caller sets disk.nNumber first, as the paths are built from it. Label and ship-to text are
// required on each disk; a disk without a catalog directory is complete after them and keeps
// nContinue at -1.
bool CMediaReader::ReadDisk(Disk& disk)
{
    std::string sDir = DiskDir(disk.nNumber);
    char szLabel[32];
    snprintf(szLabel, sizeof szLabel, "/disk.%03lld", static_cast<long long>(disk.nNumber));
    // szLabel + 1 leaves out the leading slash, so DISK001 must hold "disk.001".
    for (auto [sName, pText] : {std::pair<std::string, std::string*>{szLabel + 1, &disk.sLabel},
                                std::pair<std::string, std::string*>{"ship.to", &disk.sShipTo}}) {
        std::string sPath = sDir + "/" + sName;
        std::string sData;
        if (!Exists(sPath, false) || !ReadPlain(sPath, sData))
            return Fail(sPath + ": missing");
        if (!MarkedUtf16(sData, *pText))
            return Fail(sPath + ": not UTF-16LE with FF FE");
    }

    std::string sCatalog = sDir + "/catalog";
    disk.bHasCatalog = Exists(sCatalog, true);
    if (!disk.bHasCatalog)
        return true;
    std::string sSchema = sCatalog + "/schema.ini";
    // Once there is a catalog directory its schema.ini is required, while continue.db and the
    // information files may be absent.
    if (!Exists(sSchema, false))
        return Fail(sSchema + ": missing");
    if (!ReadWhole(sSchema, disk.sSchema, &disk.bSchemaEnciphered))
        return false;

    std::string sContinue = sCatalog + "/continue.db";
    if (Exists(sContinue, false)) {
        std::string sData;
        if (!ReadPlain(sContinue, sData) || sData.size() != 4)
            return Fail(sContinue + ": not 4 bytes");
        uint32_t v = 0;
        // Goes from the highest byte down, so the result does not depend on the host's byte order:
        // 03 01 00 00 gives 1 << 8 | 3 = 259.
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(sData[i]);
        disk.nContinue = static_cast<int32_t>(v);
    }
    for (const char* pszName : kInfoFileNames) {
        std::string sPath = sCatalog + "/" + pszName;
        // Not a fault here, as another disk may hold the file; Read checks the full set after the
        // last disk.
        if (!Exists(sPath, false))
            continue;
        // m_Info collects over all disks, so an entry already there comes from an earlier disk.
        // Replacing it would hide the duplicate.
        if (m_Info.count(pszName) != 0)
            return Fail(sPath + ": also on DISK" + std::to_string(m_Info[pszName].nDisk));
        disk.infoFiles.push_back(pszName);
        if (!ReadInfoFile(sPath, pszName, disk.nNumber))
            return false;
    }
    return true;
}

bool CMediaReader::ReadInfoFile(const std::string& sPath, const std::string& sName, int64_t nDisk)
{
    InfoFile file;
    file.nDisk = nDisk;
    std::string sData;
    if (!ReadWhole(sPath, sData, &file.bEnciphered))
        return false;
    std::string sText;
    if (!MarkedUtf16(sData, sText))
        return Fail(sPath + ": not UTF-16LE with FF FE");
    const int nColumns = InfoFileColumns(sName);
    size_t nStart = 0;
    while (nStart < sText.size()) {
        size_t nEnd = sText.find("\r\n", nStart);
        // The last line needs its CR LF too, so a file cut off inside a line is noticed.
        if (nEnd == std::string::npos)
            return Fail(sPath + ": last line without CR LF");
        std::string sLine = sText.substr(nStart, nEnd - nStart);
        // The search above stops at full CR LF pairs, so a single CR or LF would otherwise become
        // part of a field. The line is not stored yet, hence the + 1 in its number.
        if (sLine.find_first_of("\r\n") != std::string::npos)
            return Fail(sPath + ": a bare CR or LF inside line " + std::to_string(file.lines.size() + 1));
        file.lines.push_back(SplitLine(sLine));
        // A blank line fails here as well: it has one field, and each information file has at
        // least four columns.
        if (static_cast<int>(file.lines.back().size()) != nColumns)
            return Fail(sPath + ": line " + std::to_string(file.lines.size()) + " has " +
                        std::to_string(file.lines.back().size()) + " fields, not " + std::to_string(nColumns));
        nStart = nEnd + 2;
    }
    // Stored only after every line has passed, so m_Info never holds a half-read file.
    m_Info[sName] = std::move(file);
    return true;
}

// After a failure the lists may be partly filled: Disks() then holds the disks read before the
// fault.
bool CMediaReader::Read()
{
    m_sError.clear();
    m_Disks.clear();
    m_Info.clear();
    if (!Exists(m_sRequestDir, true))
        return Fail(m_sRequestDir + ": no request directory");

    // Disk directories: DISK followed by at least three digits, numbered
    // from 1 without a gap.
    std::set<int64_t> numbers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_sRequestDir, ec)) {
        std::string sName = entry.path().filename().string();
        // Other entries of the request directory are ignored; one that begins with DISK must be a
        // valid disk name.
        if (sName.rfind("DISK", 0) != 0)
            continue;
        std::string sDigits = sName.substr(4);
        int64_t n = 0;
        // Allows one spelling per number, the one DiskDir builds: DISK001 and DISK1000 pass,
        // DISK01 and DISK0001 do not.
        if (sDigits.size() < 3 || sDigits.find_first_not_of("0123456789") != std::string::npos ||
            !ParseNumber(sDigits, n) || (sDigits.size() > 3 && sDigits[0] == '0'))
            return Fail(entry.path().string() + ": not a disk directory name");
        // The directory is listed in no fixed order; the set sorts the numbers for the gap check
        // and the reading below.
        numbers.insert(n);
    }
    if (ec)
        return Fail(m_sRequestDir + ": cannot be listed");
    if (numbers.empty())
        return Fail(m_sRequestDir + ": no DISK001");
    int64_t nExpected = 1;
    for (int64_t n : numbers) {
        // With 1, 2 and 4, the 4 meets an expected 3 and DISK003 is reported. A DISK000 fails at
        // once, as 1 is expected first.
        if (n != nExpected)
            return Fail(DiskDir(nExpected) + ": missing");
        ++nExpected;
    }
    // Ascending order leaves m_Disks sorted, which Rejoin needs to join parts in order and to take
    // the last element as the highest disk.
    for (int64_t n : numbers) {
        Disk disk;
        disk.nNumber = n;
        if (!ReadDisk(disk))
            return false;
        m_Disks.push_back(std::move(disk));
    }

    // The continuation chain: disk n names n + 1 when it has a
    // continuation file (a disk filled by data files has none); DISK001 of a set of more
    // than one disk names a later disk (the last one when the catalogue
    // export began); the last disk names nothing, unless it is DISK001.
    const int64_t nLast = m_Disks.back().nNumber;
    // Runs after all disks are read, since the rules depend on the highest number.
    for (const Disk& disk : m_Disks) {
        std::string sPath = DiskDir(disk.nNumber) + "/catalog/continue.db";
        if (disk.nNumber == 1) {
            // In a set of three, DISK001 must name 2 or 3; the -1 of an absent file fails as well.
            // For a single disk the value is not checked.
            if (nLast > 1 && (disk.nContinue < 2 || disk.nContinue > nLast))
                return Fail(sPath + ": names disk " + std::to_string(disk.nContinue) + " of " + std::to_string(nLast));
        } else if (disk.nNumber < nLast) {
            // Only a disk left for the catalogue's sake carries one.
            if (disk.nContinue != -1 && disk.nContinue != disk.nNumber + 1)
                return Fail(sPath + ": names disk " + std::to_string(disk.nContinue));
        } else if (disk.nContinue != -1) {
            return Fail(sPath + ": on the last disk");
        }
    }
    for (const char* pszName : kInfoFileNames)
        if (m_Info.count(pszName) == 0)
            return Fail(m_sRequestDir + ": no " + pszName + " in any catalogue");
    // Comes last because ParseRows takes it for granted that all seven files are present with the
    // right column counts.
    return ParseRows();
}

// Turns fields into rows by fixed column position. A row is added only when all its numbers parse,
// and the first bad field ends the whole pass. mediagap.txt and mediaclo.txt get no rows; their
// fields stay reachable through InfoFiles().
bool CMediaReader::ParseRows()
{
    m_Files.clear();
    m_Paths.clear();
    m_Mails.clear();
    m_AS400.clear();
    m_Components.clear();
    // Each column is a number (the int64_t member) or a text.
    auto bad = [&](const std::string& sName, size_t nLine) {
        return Fail(sName + ": line " + std::to_string(nLine + 1) + " has a field that is not a number");
    };
    const auto& fil = m_Info["mediafil.txt"].lines;
    for (size_t i = 0; i < fil.size(); ++i) {
        const auto& f = fil[i];
        FileRow r;
        // The pointers stand in column order, 0 to 10. Swapping two of them would exchange values
        // without any error.
        int64_t* numbers[] = {&r.nDiskFirst,    &r.nDiskLast, &r.nFlag,         &r.nDirType,
                              &r.nPathId,       &r.nFileId,   &r.nHeaderSize,   &r.nFileSize,
                              &r.nOriginalSize, &r.nStreamSize, &r.nBackupTime};
        for (size_t c = 0; c < 11; ++c)
            if (!ParseNumber(f[c], *numbers[c]))
                return bad("mediafil.txt", i);
        r.sFileName = f[11];
        // Columns 12 to 15, after the file name in column 11.
        int64_t* tail[] = {&r.nModifyTime, &r.nGmtTime, &r.nAttributes, &r.nHeaderFlags};
        for (size_t c = 0; c < 4; ++c)
            if (!ParseNumber(f[12 + c], *tail[c]))
                return bad("mediafil.txt", i);
        m_Files.push_back(r);
    }
    const auto& pat = m_Info["mediapat.txt"].lines;
    for (size_t i = 0; i < pat.size(); ++i) {
        const auto& f = pat[i];
        PathRow r;
        // An empty field is no number to ParseNumber, so these columns must be filled in each
        // line; the two names may be empty.
        if (!ParseNumber(f[0], r.nId) || !ParseNumber(f[1], r.nShareId) || !ParseNumber(f[2], r.nDirId) ||
            !ParseNumber(f[3], r.nDirType))
            return bad("mediapat.txt", i);
        r.sShareName = f[4];
        r.sDirName = f[5];
        m_Paths.push_back(r);
    }
    const auto& mai = m_Info["mediamai.txt"].lines;
    for (size_t i = 0; i < mai.size(); ++i) {
        const auto& f = mai[i];
        MailRow r;
        // Numbers and texts are mixed here: columns 0, 3 to 7, 10, 15 and 16 are numbers, the
        // others texts.
        if (!ParseNumber(f[0], r.nFileId) || !ParseNumber(f[3], r.nAttachNumber) ||
            !ParseNumber(f[4], r.nMailSize) || !ParseNumber(f[5], r.nReceivedTime) ||
            !ParseNumber(f[6], r.nCreationTime) || !ParseNumber(f[7], r.nSentTime) ||
            !ParseNumber(f[10], r.nImportance) || !ParseNumber(f[15], r.nFlag) || !ParseNumber(f[16], r.nPriority))
            return bad("mediamai.txt", i);
        r.sSubject = f[1];
        r.sAttachNames = f[2];
        r.sCategories = f[8];
        r.sCompanies = f[9];
        r.sTo = f[11];
        r.sFrom = f[12];
        r.sBcc = f[13];
        r.sCc = f[14];
        m_Mails.push_back(r);
    }
    const auto& as4 = m_Info["mediaas4.txt"].lines;
    for (size_t i = 0; i < as4.size(); ++i) {
        const auto& f = as4[i];
        AS400Row r;
        if (!ParseNumber(f[0], r.nFileId) || !ParseNumber(f[3], r.nSize))
            return bad("mediaas4.txt", i);
        r.sObjectName = f[1];
        r.sObjectType = f[2];
        m_AS400.push_back(r);
    }
    const auto& com = m_Info["mediacom.txt"].lines;
    for (size_t i = 0; i < com.size(); ++i) {
        const auto& f = com[i];
        ComponentRow r;
        // The entry name in column 4 stands between the numbers, so the flags come from column 5.
        if (!ParseNumber(f[0], r.nComponentFileId) || !ParseNumber(f[1], r.nComponentGeneration) ||
            !ParseNumber(f[2], r.nEntryFileId) || !ParseNumber(f[3], r.nEntryGeneration) ||
            !ParseNumber(f[5], r.nEntryFlags))
            return bad("mediacom.txt", i);
        r.sEntryName = f[4];
        r.sExtra1 = f[6];
        r.sExtra2 = f[7];
        m_Components.push_back(r);
    }
    return true;
}

// Picks the part name on the first disk, then visits every disk to join the parts and find strays.
// On failure sContent may hold the parts joined so far. An error left by an earlier call is
// cleared.
bool CMediaReader::Rejoin(const FileRow& file, std::string& sContent, int nItemLevel)
{
    m_sError.clear();
    sContent.clear();
    std::string sFile = "file " + std::to_string(file.nFileId);
    // Refuses a range that starts below 1, runs backwards or ends after the last disk read.
    if (file.nDiskFirst < 1 || file.nDiskLast < file.nDiskFirst ||
        (!m_Disks.empty() && file.nDiskLast > m_Disks.back().nNumber))
        return Fail(sFile + ": disks " + std::to_string(file.nDiskFirst) + " to " + std::to_string(file.nDiskLast) +
                    " do not exist");
    // The directory record gives the application; more than one record of
    // the directory id (several applications) are tried in turn.
    std::vector<std::string> candidates;
    for (const PathRow& path : m_Paths) {
        if (path.nDirId != file.nPathId)
            continue;
        // Level 7 goes first, so with nItemLevel 0 the name without backup time wins when both
        // exist for a record.
        for (int nLevel : {7, 8})
            if (nItemLevel == 0 || nItemLevel == nLevel)
                candidates.push_back(PartName(path.nShareId, file.nPathId, file.nFileId, nLevel, file.nBackupTime));
    }
    if (candidates.empty())
        return Fail(sFile + ": directory " + std::to_string(file.nPathId) + " is not catalogued");
    std::string sName;
    // The first disk of the range settles the name for all of them; the loop below then requires
    // exactly this name on each.
    for (const std::string& s : candidates)
        if (Exists(DiskDir(file.nDiskFirst) + "/" + s, false)) {
            sName = s;
            break;
        }
    if (sName.empty())
        return Fail(sFile + ": no part on DISK" + std::to_string(file.nDiskFirst) + " (" + candidates[0] + ")");
    // Disks outside the range are visited as well: for a file on disks 2 to 3 of 5, the same name
    // on 1, 4 or 5 is a fault.
    for (const Disk& disk : m_Disks) {
        std::string sPath = DiskDir(disk.nNumber) + "/" + sName;
        bool bInRange = disk.nNumber >= file.nDiskFirst && disk.nNumber <= file.nDiskLast;
        bool bThere = Exists(sPath, false);
        if (!bInRange) {
            if (bThere)
                return Fail(sPath + ": a part outside disks " + std::to_string(file.nDiskFirst) + " to " +
                            std::to_string(file.nDiskLast));
            continue;
        }
        if (!bThere)
            return Fail(sPath + ": missing part");
        std::string sPart;
        // The null pointer skips the header check, as a part's content may begin with the marker
        // by chance.
        if (!ReadWhole(sPath, sPart, nullptr))
            return false;
        // An empty part would not change the joined size, so the final comparison could not reveal
        // it.
        if (sPart.empty())
            return Fail(sPath + ": empty part");
        sContent += sPart;
    }
    // Catches shortened or overlong parts: 700 and 300 bytes match a record of 1000 only.
    if (static_cast<int64_t>(sContent.size()) != file.nFileSize)
        return Fail(sFile + ": parts hold " + std::to_string(sContent.size()) + " bytes, the record " +
                    std::to_string(file.nFileSize));
    return true;
}

std::string CatalogueListing(const CMediaReader& reader)
{
    std::string sOut;
    for (const char* pszName : kInfoFileNames) {
        // find works on the const map and also copes with a reader whose Read failed before this
        // file was loaded.
        auto it = reader.InfoFiles().find(pszName);
        if (it == reader.InfoFiles().end())
            continue;
        std::vector<std::string> lines;
        for (const std::vector<std::string>& fields : it->second.lines) {
            std::string sLine = std::string(pszName) + ":";
            for (size_t n = 0; n < fields.size(); ++n) {
                // Fields 7, X, Y and 10 of mediaas4.txt become "mediaas4.txt: 7|X|Y|10"; an empty
                // field shows as two bars side by side.
                sLine += n == 0 ? " " : "|";
                for (char c : fields[n])
                    sLine += c == '\f' ? std::string("<FF>") : std::string(1, c);
            }
            lines.push_back(sLine);
        }
        // Sorting makes two catalogues with the same rows in different order compare equal.
        // Repeated rows are kept, so a difference in their number still shows.
        std::sort(lines.begin(), lines.end());
        for (const std::string& sLine : lines)
            sOut += sLine + "\n";
    }
    return sOut;
}

}  // namespace mediareader
