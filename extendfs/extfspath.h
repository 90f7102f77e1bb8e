// Logical stored paths: a path relative to a storage location's root, split
// into its components, the numeric ids of the stored-data layout
// ("data/<bucket>/<account>/<client>/<set>/..."), the names of link files,
// and the check that keeps a logical path inside the location root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CApiError;

namespace extendfs {

class CExtFSPath {
public:
    CExtFSPath() = default;
    explicit CExtFSPath(const std::string& sPath);

    size_t GetComponentCount() const { return m_vComponents.size(); }
    const std::string& GetComponent(size_t nIndex) const { return m_vComponents[nIndex]; }
    int64_t GetComponentLocation(size_t nIndex) const { return m_vLocationIds[nIndex]; }
    void SetComponentLocation(size_t nIndex, int64_t nId) { m_vLocationIds[nIndex] = nId; }
    // The first nCount components joined by "/", no leading or trailing
    // separator; with bWithLink ".lnk" is appended.
    std::string Join(size_t nCount, bool bWithLink) const;

    int64_t GetAccountId() const { return m_nAccountID; }
    int64_t GetClientId() const { return m_nClientID; }
    int64_t GetSetId() const { return m_nSetId; }
    // 3, 4 or 5: components up to the last id taken; 0 when none was taken.
    int32_t GetIdLevels() const { return m_nIdLevels; }
    bool IsNonNumeric() const { return m_bNonNumeric; }

private:
    std::vector<std::string> m_vComponents;
    std::vector<int64_t> m_vLocationIds;
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;
    int64_t m_nSetId = 0;
    int32_t m_nIdLevels = 0;
    bool m_bNonNumeric = false;
};

// Suffix of link files.
inline constexpr const char* kLinkSuffix = ".lnk";

// True when the name ends with ".lnk" (case-sensitive; ".lnk" itself counts).
bool IsLinkFileName(const std::string& sName);
// The name without its last four characters.
std::string StripLinkSuffix(const std::string& sName);
// The path without one trailing separator, followed by ".lnk".
std::string MakeLinkFileName(const std::string& sPath);

// The working folders of every storage location, directly below its root:
// temporary files being written, and the trash.
inline constexpr const char* kLocationTmpDir = "tmp";
inline constexpr const char* kLocationTrashDir = "trash";

// A logical path must stay below a location root and inside its stored
// tree: it is relative, has no "." or ".." component and no empty component
// (one trailing separator is allowed, a directory's form), and its first
// component is none of the location's working folders ("tmp", "trash"), so
// no caller that maps a path reaches them.  The empty path names the root
// itself and passes only with bAllowEmpty.  A refused path sets EINVAL with
// the path.
bool CheckLogicalPath(const char* pszPath, bool bAllowEmpty, CApiError& error);

}  // namespace extendfs
