// A lister of one physical directory of a storage location that can show
// link files under the name of the entry they stand for.
//
//   std::unique_ptr<extendfs::CExtDirIterator> it = pFS->ListDirectory("data/1/5", err, scanMode, pHolder);
//   std::string sName;
//   while (it && it->Next(sName)) ...
#pragma once

#include <string>

#include "platform/platformfs.h"

class CApiError;

namespace extendfs {

class CStorageLocation;

class CExtDirIterator : public CDirectoryReader {
public:
    // Nothing is opened yet.  pLocation is kept for the caller only.
    CExtDirIterator(std::string sPath, bool bLinkMode, CStorageLocation* pLocation);
    ~CExtDirIterator();
    CExtDirIterator(const CExtDirIterator&) = delete;
    CExtDirIterator& operator=(const CExtDirIterator&) = delete;

    // Opens the directory; a failure sets the system error with the path.
    bool Open(CApiError& error);
    // The next name ("." and ".." left out); false at the end.  In link mode
    // "x.lnk" comes as "x", unless an entry "x" lies in the same directory:
    // then only that entry is listed, once.  Nothing is followed: an entry
    // that is a symbolic link counts as an entry.
    bool Next(std::string& sName);
    // Whether the entry the last Next gave is, under its name on disk, a
    // link file ("x.lnk" given as "x"); false before the first Next and
    // after the end.
    bool IsCurrentLink() const { return m_bCurrentLink; }
    // The kind of the entry the last Next gave as the listing tells it
    // (CDirectoryReader::GetEntryKind), kKindUnknown for a link file.
    int GetListedKind() const { return m_bCurrentLink ? kKindUnknown : GetEntryKind(); }

    const std::string& GetPath() const { return m_sPath; }
    bool IsLinkMode() const { return m_bLinkMode; }
    CStorageLocation* GetLocation() const { return m_pLocation; }

private:
    std::string m_sPath;
    bool m_bLinkMode;
    CStorageLocation* m_pLocation;
    bool m_bCurrentLink = false;
};

}  // namespace extendfs
