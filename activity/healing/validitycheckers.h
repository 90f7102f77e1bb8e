// Consistency checks of the ids and names met while a walk goes through the
// stored directories and files of one backup set.
//
// CDirValidityChecker: a directory id lives under one parent only, and the
// directories under one parent carry distinct, non-empty names (compared
// byte for byte).  CFileValidityChecker: a file id belongs to one directory
// only, the files of one directory carry distinct names, and every
// generation of one file id in a directory carries the same name.
//
// The checkers only detect and report: a check answers true for a
// consistent entry, otherwise false with the failure's message and a path
// text naming both sides of the conflict ("acc/client/set/parent/dir[/file]"),
// and returns at the first failing step.  What was recorded before that step
// stays recorded.  Each checker belongs to the one thread of its walk; there
// is no locking.
//
// Order of calls: BeginBackupSet on both; per share BeginParent, one
// CheckDirectory per directory under it, EndParent; per directory whose
// files are checked BeginDirectory, one CheckFile per entry and generation,
// EndDirectory; Reset on both after the set.
//
// Ids are the full 64-bit ids of the storage: two ids that share their low
// 32 bits are different directories or files.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CApiError;

class CDirValidityChecker {
public:
    CDirValidityChecker() = default;
    virtual ~CDirValidityChecker();

    // Stores the context, sets the current parent to 0 and clears both maps.
    void BeginBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId);
    // Clears both maps; the context stays.
    void Reset();
    // Sets the current parent and clears the sibling names.
    void BeginParent(int64_t nParentId);
    void EndParent();

    // "QVERR_DUPLICATE_DIR_ID" (the id was first recorded under another
    // parent), "QVERR_EMPTY_DIR_NAME", "QVERR_DUPLICATE_DIR_NAME" (a sibling
    // holds the name; GetConflictingId names it).  The parent is recorded
    // even when the name then fails.
    bool CheckDirectory(int64_t nDirectoryId, const std::string& sName, CApiError& error);
    // The parent under which the id was first recorded; false when unknown.
    bool FindParent(int64_t nDirectoryId, int64_t& nParentId) const;

    // After a duplicate-name failure the holder of the name; 0 after any
    // other check.
    int64_t GetConflictingId() const { return m_nConflictingId; }
    int64_t GetCurrentParent() const { return m_nParentId; }

    // The name a directory of stored type 4 is checked by: the part from the
    // last "[" to the last "]" (both included) removed when both are there
    // in that order; any other name as it is.
    static std::string CheckedName(const std::string& sStoredName, int nStoredType);

private:
    std::string DirPath(int64_t nParentId, int64_t nDirectoryId) const;

    std::map<std::string, int64_t> m_SiblingNames;
    std::map<int64_t, int64_t> m_DirectoryParents;
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;
    int64_t m_nSetId = 0;
    int64_t m_nParentId = 0;
    int64_t m_nConflictingId = 0;
};

class CFileValidityChecker {
public:
    CFileValidityChecker() = default;
    virtual ~CFileValidityChecker();

    // The directory checker of the same walk (not owned; may be null).
    void SetDirChecker(const CDirValidityChecker* pDirChecker) { m_pDirChecker = pDirChecker; }
    // Stores the context, sets parent and directory to 0 and clears the maps.
    void BeginBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId);
    void Reset();
    // Stores both ids and clears the names of the directory.
    void BeginDirectory(int64_t nParentId, int64_t nDirectoryId);
    void EndDirectory();

    // bExact: names compared as given, else lower-cased.
    // "QVERR_INCONSISTENT_FILE_NAME" (another generation of the id carries
    // another name; warning), "QVERR_DUPLICATE_FILE_ID" (the id was first
    // met in another directory whose parent the directory checker knows),
    // "QVERR_DUPLICATE_FILE_NAME" (another file holds the name; warning,
    // GetConflictingId names it).
    bool CheckFile(int64_t nFileId, const std::string& sName, bool bExact, CApiError& error);
    // How the names of the file id are compared in the current directory:
    // the bExact its first recorded name was checked with.  False when the
    // directory has no name of the id yet.
    bool FindNameRule(int64_t nFileId, bool& bExact) const;

    int64_t GetConflictingId() const { return m_nConflictingId; }

private:
    std::string FilePath(int64_t nParentId, int64_t nDirectoryId, int64_t nFileId) const;

    std::map<std::string, int64_t> m_NameKeys;
    std::map<int64_t, std::string> m_FirstNames;
    std::map<int64_t, bool> m_FirstExact;
    std::map<int64_t, int64_t> m_FileDirectories;
    const CDirValidityChecker* m_pDirChecker = nullptr;
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;
    int64_t m_nSetId = 0;
    int64_t m_nParentId = 0;
    int64_t m_nDirectoryId = 0;
    int64_t m_nConflictingId = 0;
};
