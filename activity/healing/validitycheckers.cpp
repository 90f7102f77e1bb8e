// The directory and file validity checkers of a backup-set walk.
#include "activity/healing/validitycheckers.h"

#include <initializer_list>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/unicodeconv.h"

namespace {

constexpr int32_t kCheckErrorType = 0x301;
constexpr int32_t kCheckWarningType = 0x201;
// The room of a failure's path text, its terminating NUL included.
constexpr size_t kCheckPathRoom = 1024;

// The separator goes in before each id but the first, as the text is empty only then: 5, 2 and 9
// give "5/2/9".
std::string CheckNumberedPath(std::initializer_list<int64_t> ids)
{
    std::string s;
    for (const int64_t n : ids) {
        if (!s.empty())
            s += '/';
        s += std::to_string(n);
    }
    return s;
}

// A text longer than the room is cut at the last whole UTF-8 character
// that fits, so a very long name never makes a broken character.
std::string CheckBoundedText(std::string s)
{
    if (s.size() < kCheckPathRoom)
        return s;
    // The test looks at the first byte to be dropped. With a three-byte character at offsets 1022
    // to 1024, byte 1023 is a continuation byte, so the cut moves back to 1022 and the whole
    // character goes. A text of 1023 bytes still fits with its NUL and is returned whole above.
    size_t nCut = kCheckPathRoom - 1;
    while (nCut > 0 && (static_cast<unsigned char>(s[nCut]) & 0xC0) == 0x80)
        --nCut;
    s.resize(nCut);
    return s;
}

void CheckFail(CApiError& error, int32_t nType, const char* pszKey, const std::string& sPathText)
{
    SetKeyError(error, nType, pszKey);
    error.AddErrorText(CheckBoundedText(sPathText).c_str());
}

std::string CheckLowered(const std::string& sName)
{
    std::string sOut;
    strtolower(sName.c_str(), sOut);
    return sOut;
}

}  // namespace

CDirValidityChecker::~CDirValidityChecker() = default;

void CDirValidityChecker::BeginBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    m_nAccountID = nAccountId;
    m_nClientID = nClientId;
    m_nSetId = nSetId;
    m_nParentId = 0;
    Reset();
}

void CDirValidityChecker::Reset()
{
    m_SiblingNames.clear();
    m_DirectoryParents.clear();
}

void CDirValidityChecker::BeginParent(int64_t nParentId)
{
    // The parents map is kept here, since an id met again under a second parent is found by the
    // record made under the first.
    m_nParentId = nParentId;
    m_SiblingNames.clear();
}

void CDirValidityChecker::EndParent()
{
    m_SiblingNames.clear();
}

std::string CDirValidityChecker::DirPath(int64_t nParentId, int64_t nDirectoryId) const
{
    return CheckNumberedPath({m_nAccountID, m_nClientID, m_nSetId, nParentId, nDirectoryId});
}

bool CDirValidityChecker::CheckDirectory(int64_t nDirectoryId, const std::string& sName, CApiError& error)
{
    // Cleared before the first step, so that a failure over an id or an empty name does not leave
    // the holder from an earlier check.
    m_nConflictingId = 0;
    const auto known = m_DirectoryParents.find(nDirectoryId);
    if (known == m_DirectoryParents.end()) {
        m_DirectoryParents.emplace(nDirectoryId, m_nParentId);
    } else if (known->second != m_nParentId) {
        // The first recorded parent stays in the map, so later conflicts of this id are reported
        // against the same place. For account 1, client 2 and set 4, directory 12 first met under
        // 3 and now under 5 gives "1/2/4/5/12<->1/2/4/3/12:" and the name.
        CheckFail(error, kCheckErrorType, "QVERR_DUPLICATE_DIR_ID",
             DirPath(m_nParentId, nDirectoryId) + "<->" + DirPath(known->second, nDirectoryId) + ":" + sName);
        return false;
    }
    if (sName.empty()) {
        CheckFail(error, kCheckErrorType, "QVERR_EMPTY_DIR_NAME", DirPath(m_nParentId, nDirectoryId));
        return false;
    }
    const auto holder = m_SiblingNames.find(sName);
    if (holder == m_SiblingNames.end()) {
        m_SiblingNames.emplace(sName, nDirectoryId);
        return true;
    }
    // A directory met again under its own name does not conflict with itself.
    if (holder->second == nDirectoryId)
        return true;
    m_nConflictingId = holder->second;
    CheckFail(error, kCheckErrorType, "QVERR_DUPLICATE_DIR_NAME",
         DirPath(m_nParentId, nDirectoryId) + "<->" + DirPath(m_nParentId, holder->second) + ":" + sName);
    return false;
}

bool CDirValidityChecker::FindParent(int64_t nDirectoryId, int64_t& nParentId) const
{
    const auto known = m_DirectoryParents.find(nDirectoryId);
    if (known == m_DirectoryParents.end())
        return false;
    // Written on success only; for an unknown id the caller's variable keeps its value.
    nParentId = known->second;
    return true;
}

std::string CDirValidityChecker::CheckedName(const std::string& sStoredName, int nStoredType)
{
    if (nStoredType != 4)
        return sStoredName;
    const size_t nOpen = sStoredName.rfind('[');
    const size_t nClose = sStoredName.rfind(']');
    if (nOpen == std::string::npos || nClose == std::string::npos || nClose < nOpen)
        return sStoredName;
    // "ab[cd]ef" becomes "abef", and "a[b]c[d]" becomes "a[b]c" because both searches run from the
    // end. A closing bracket at the very end is fine: substr at the length of the string gives an
    // empty text.
    return sStoredName.substr(0, nOpen) + sStoredName.substr(nClose + 1);
}

CFileValidityChecker::~CFileValidityChecker() = default;

void CFileValidityChecker::BeginBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    m_nAccountID = nAccountId;
    m_nClientID = nClientId;
    m_nSetId = nSetId;
    m_nParentId = 0;
    m_nDirectoryId = 0;
    Reset();
}

void CFileValidityChecker::Reset()
{
    m_NameKeys.clear();
    m_FirstNames.clear();
    m_FirstExact.clear();
    // Cleared per set and not per directory: this map has to outlive a directory for an id to be
    // recognised in the next one.
    m_FileDirectories.clear();
}

void CFileValidityChecker::BeginDirectory(int64_t nParentId, int64_t nDirectoryId)
{
    m_nParentId = nParentId;
    m_nDirectoryId = nDirectoryId;
    // Clearing here as well means that names of the previous directory cannot leak into this one
    // when EndDirectory was not called.
    EndDirectory();
}

void CFileValidityChecker::EndDirectory()
{
    m_NameKeys.clear();
    m_FirstNames.clear();
    m_FirstExact.clear();
}

std::string CFileValidityChecker::FilePath(int64_t nParentId, int64_t nDirectoryId, int64_t nFileId) const
{
    return CheckNumberedPath({m_nAccountID, m_nClientID, m_nSetId, nParentId, nDirectoryId, nFileId});
}

bool CFileValidityChecker::CheckFile(int64_t nFileId, const std::string& sName, bool bExact, CApiError& error)
{
    m_nConflictingId = 0;
    // The file's own path is text for a finding only.
    const auto here = [&] { return FilePath(m_nParentId, m_nDirectoryId, nFileId); };

    // Looked up before the duplicate-name step, because a further generation would otherwise find
    // its own name taken. The rule applied is the bExact of this call, not the one stored with the
    // first name.
    if (const auto first = m_FirstNames.find(nFileId); first != m_FirstNames.end()) {
        // The same name byte for byte is the same key under either rule.
        if (sName == first->second || (!bExact && CheckLowered(sName) == CheckLowered(first->second)))
            return true;
        CheckFail(error, kCheckWarningType, "QVERR_INCONSISTENT_FILE_NAME",
                  here() + ":" + sName + "<->" + first->second);
        return false;
    }
    const std::string sKey = bExact ? sName : CheckLowered(sName);

    const auto seen = m_FileDirectories.find(nFileId);
    if (seen == m_FileDirectories.end()) {
        m_FileDirectories.emplace(nFileId, m_nDirectoryId);
    } else if (seen->second != m_nDirectoryId) {
        int64_t nOtherParent = 0;
        // The other path needs the parent of the first directory, so the directory checker must
        // still hold its records while files are checked. Without a checker or a known parent no
        // id conflict is reported, and the entry goes on to the name steps.
        if (m_pDirChecker != nullptr && m_pDirChecker->FindParent(seen->second, nOtherParent)) {
            CheckFail(error, kCheckErrorType, "QVERR_DUPLICATE_FILE_ID",
                 here() + "<->" + FilePath(nOtherParent, seen->second, nFileId));
            // No name has been recorded at this point, so the next generation of this id in the
            // directory reaches the same failure again.
            return false;
        }
    }
    // Recorded before the duplicate-name step, so later generations of a file whose name was taken
    // are compared with its own first name and do not report the duplicate again.
    m_FirstNames.emplace(nFileId, sName);
    m_FirstExact.emplace(nFileId, bExact);

    const auto holder = m_NameKeys.find(sKey);
    if (holder == m_NameKeys.end()) {
        m_NameKeys.emplace(sKey, nFileId);
        return true;
    }
    // The first holder keeps the key. With lower-cased comparison, file 7 "A.txt" takes "a.txt";
    // file 9 "a.txt" then fails with 7 as the conflicting id, and a third such file is reported
    // against 7 too.
    m_nConflictingId = holder->second;
    CheckFail(error, kCheckWarningType, "QVERR_DUPLICATE_FILE_NAME",
         here() + "<->" + FilePath(m_nParentId, m_nDirectoryId, holder->second) + ":" + sName);
    return false;
}

bool CFileValidityChecker::FindNameRule(int64_t nFileId, bool& bExact) const
{
    const auto it = m_FirstExact.find(nFileId);
    if (it == m_FirstExact.end())
        return false;
    bExact = it->second;
    return true;
}
