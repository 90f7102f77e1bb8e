/*
 * Reads a list of snapshot locations, one per line as a decimal id followed by an absolute path,
 * and accepts it only as a whole. ReadSnapshotInfoFile loads the bytes under a size limit and
 * passes them to ParseSnapshotInfo, which splits them into lines; ParseLine checks each line, and
 * IsAllowedSnapshotPath checks its path against the disk and the permitted roots. The first bad
 * line ends the parse with an error, and the caller's list then stays as it was.
 */
#include "system/lockers/snapshotinfofile.h"

#include <climits>
#include <cstdlib>
#include <set>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kSnapInfoErrorType = 0x301;

void SetInvalid(CApiError& error, const std::string& sArgument)
{
    SetKeyError(error, kSnapInfoErrorType, "QVERR_INVALID_SNAP_INFO_FILE", sArgument);
}

// The path without trailing separators ("/" stays).
std::string WithoutTrailingSlash(std::string sPath)
{
    while (sPath.size() > 1 && sPath.back() == '/')
        sPath.pop_back();
    return sPath;
}

// The system's resolution of the path (symbolic links, "." and ".."
// resolved); false when it does not exist or cannot be resolved.
bool Resolve(const std::string& sPath, std::string& sOut)
{
    // With a null buffer realpath allocates the result, which has to be freed here.
    char* pszResolved = realpath(sPath.c_str(), nullptr);
    if (pszResolved == nullptr)
        return false;
    sOut = pszResolved;
    free(pszResolved);
    return true;
}

// The character after the root must be a separator: "/snap/a" is below "/snap", but "/snapshots/a"
// is not, although it starts with the same text.
bool IsBelow(const std::string& sPath, const std::string& sRoot)
{
    if (sRoot == "/")
        return true;
    return sPath == sRoot || (sPath.size() > sRoot.size() && sPath.compare(0, sRoot.size(), sRoot) == 0 &&
                              sPath[sRoot.size()] == '/');
}

// One line: false with the error for a line that is not allowed.
bool ParseLine(const std::string& sLine, const std::vector<std::string>& roots, std::set<int64_t>& ids,
               SnapshotInfoEntry& entry, CApiError& error)
{
    if (sLine.size() > kSnapshotInfoMaxLine) {
        SetInvalid(error, sLine.substr(0, kSnapshotInfoMaxLine));
        return false;
    }
    // Reading the first character relies on the caller passing no empty lines. A sign or leading
    // blank is refused too.
    if (sLine[0] < '0' || sLine[0] > '9') {
        SetInvalid(error, sLine);
        return false;
    }
    size_t nPos = 0;
    int64_t nId = 0;
    while (nPos < sLine.size() && sLine[nPos] >= '0' && sLine[nPos] <= '9') {
        const int nDigit = sLine[nPos] - '0';
        // Tests before multiplying, so nId cannot overflow: 9223372036854775807 still passes,
        // while a last digit of 8 lowers the limit to 922337203685477579 and is refused.
        if (nId > (INT64_MAX - nDigit) / 10) {
            SetInvalid(error, sLine);
            return false;
        }
        nId = nId * 10 + nDigit;
        ++nPos;
    }
    while (nPos < sLine.size() && (sLine[nPos] == ' ' || sLine[nPos] == '\t' || sLine[nPos] == '\v' ||
                                   sLine[nPos] == '\f'))
        ++nPos;
    // Everything after the blanks belongs to the path, including inner and trailing spaces. The
    // blanks are optional, so "12/snap/a" gives id 12 and "/snap/a".
    const std::string sPath = sLine.substr(nPos);
    // Duplicates are found by value, so "7" and "007" collide.
    if (!ids.insert(nId).second || !IsAllowedSnapshotPath(sPath, roots)) {
        SetInvalid(error, sLine);
        return false;
    }
    entry.nLocationId = nId;
    entry.sPath = sPath;
    return true;
}

}  // namespace

bool IsAllowedSnapshotPath(const std::string& sPath, const std::vector<std::string>& roots)
{
    if (sPath.empty() || sPath[0] != '/')
        return false;
    const std::string sBare = WithoutTrailingSlash(sPath);
    // Every component named: no "", "." or "..".
    size_t nPos = 1;
    // "/" alone has no components and skips the loop. For "/a//b" the second component is empty,
    // which refuses the path.
    while (sBare.size() > 1 && nPos <= sBare.size()) {
        size_t nEnd = sBare.find('/', nPos);
        if (nEnd == std::string::npos)
            nEnd = sBare.size();
        const std::string sComponent = sBare.substr(nPos, nEnd - nPos);
        if (sComponent.empty() || sComponent == "." || sComponent == "..")
            return false;
        nPos = nEnd + 1;
    }
    std::string sResolved;
    // The path must exist and resolve to itself, so one that leads through a symbolic link is
    // refused even if its target lies below a root.
    if (!Resolve(sBare, sResolved) || sResolved != sBare)
        return false;
    // An empty list means no restriction, whereas a list holding only empty strings permits
    // nothing, because the loop skips them.
    if (roots.empty())
        return true;
    for (const std::string& sRoot : roots) {
        if (sRoot.empty())
            continue;
        std::string sResolvedRoot;
        // Roots are resolved because the path is already in resolved form; a root reached through
        // a link would otherwise never match. One that cannot be resolved is compared as text.
        if (!Resolve(sRoot, sResolvedRoot))
            sResolvedRoot = WithoutTrailingSlash(sRoot);
        if (IsBelow(sBare, sResolvedRoot))
            return true;
    }
    return false;
}

bool ParseSnapshotInfo(const std::string& sText, const std::vector<std::string>& roots,
                       std::vector<SnapshotInfoEntry>& vOut, CApiError& error)
{
    std::vector<SnapshotInfoEntry> entries;
    std::set<int64_t> ids;
    size_t nPos = 0;
    while (nPos < sText.size()) {
        // Either character ends a line, so "\r\n" yields an empty piece between the two, which is
        // skipped like a blank line.
        size_t nEnd = sText.find_first_of("\r\n", nPos);
        if (nEnd == std::string::npos)
            nEnd = sText.size();
        if (nEnd > nPos) {
            SnapshotInfoEntry entry;
            if (!ParseLine(sText.substr(nPos, nEnd - nPos), roots, ids, entry, error))
                return false;
            entries.push_back(std::move(entry));
        }
        nPos = nEnd + 1;
    }
    if (entries.empty()) {
        SetInvalid(error, "<NULL>");
        return false;
    }
    // The output is replaced only here, after every line has passed.
    vOut = std::move(entries);
    return true;
}

bool ReadSnapshotInfoFile(const std::string& sFile, const std::vector<std::string>& roots,
                          std::vector<SnapshotInfoEntry>& vOut, CApiError& error)
{
    int fd = -1;
    if (!platformfs::FileOpen(sFile.c_str(), platformfs::FileModeRead, fd, error))
        return false;
    std::string sText;
    char buffer[65536];
    bool bOk = true;
    for (;;) {
        unsigned nRead = 0;
        if (!platformfs::FileRead(fd, buffer, sizeof(buffer), nRead, error)) {
            error.AddErrorText(sFile.c_str());
            bOk = false;
            break;
        }
        if (nRead == 0)
            break;
        sText.append(buffer, nRead);
        // Checked after each block, so the text exceeds the limit by at most one buffer before
        // reading stops.
        if (static_cast<int64_t>(sText.size()) > kSnapshotInfoMaxFile) {
            SetInvalid(error, sFile);
            bOk = false;
            break;
        }
    }
    // The close gets its own error object, so it cannot overwrite the error of a failed read, and
    // its result does not affect the outcome.
    CApiError closeError;
    platformfs::FileClose(fd, closeError);
    return bOk && ParseSnapshotInfo(sText, roots, vOut, error);
}
