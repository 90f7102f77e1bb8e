// The branding packages of one client (CBoxBranding), which the client's
// UserBranding request asks through serv/clnt/brandingpackage.h.
//
// A customer's package is a file named "branding.zip", or "branding.zip."
// followed by 32 hexadecimal digits (names compared ignoring case), in the
// folder of the upgrade directory (Settings().GetUpgradeDir()) that the
// customer's branding_dir names ("Default" when it is empty or missing),
// else in the upgrade directory itself.  A value of branding_dir that is
// not one plain path component (".", "..", or holding a separator) counts
// as empty and is logged: it never leads outside the upgrade directory.
// A package found under the plain name is renamed to "branding.zip." and
// the 32 upper-case hexadecimal digits of its MD5 digest; those digits are
// the package's name as the client sees it.  Every other package of the
// folder is then deleted.
//
// Locks: m_muxProcessBranding (process-wide, not recursive) is held by the
// folder scan with its stamp and clean-up (FindBrandingFile, which takes it
// once around StampWithMD5's and RemoveOtherBrandingFiles' bodies) and by
// every read of a package (ReadChunk): a client never reads a package while
// another thread renames or deletes it.  Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "serv/clnt/brandingpackage.h"

class CApiError;
class UserBranding_Response_Msg;

class CBoxBranding {
public:
    // Account and client ids are the system's 64-bit ids: a narrower copy
    // could read another customer's folder.
    CBoxBranding(int64_t nAccountId, int64_t nClientId);

    // Finds the customer's package: fills the package path (empty: none)
    // and the digest text (the text after the path's last '.').  No package
    // is no failure.  False with the database error (0x304) when the
    // customer's folder cannot be read, or with the file error when a
    // package cannot be stamped (it keeps its name and is tried again).
    bool LocateBrandingFile(CApiError& error);
    // Whether the client needs data: a package was found, and its digest is
    // not the client's or the offset is not 0 (a download going on).
    bool NeedsTransfer(const std::string& sClientDigest, int64_t nOffset) const;
    // Appends the package's pieces from the offset on (at most 10 of at most
    // 32800 bytes), sets the response's digest and its more-data flag (1
    // when it stopped after the tenth piece).  False with the file error
    // when the package cannot be opened, positioned or read: a failed read
    // never passes for the package's end.  Holds m_muxProcessBranding.
    bool ReadChunk(UserBranding_Response_Msg& response, int64_t nOffset, CApiError& error);

    // The client the object is made for, and its package found.
    int64_t AccountId() const { return m_nAccountId; }
    int64_t ClientId() const { return m_nClientId; }
    const std::string& PackagePath() const { return m_sPackagePath; }
    const std::string& Digest() const { return m_sDigest; }
    // The package an earlier LocateBrandingFile found (its path and digest
    // text), for a caller that keeps them between its steps.
    void SetPackage(const std::string& sPath, const std::string& sDigest)
    {
        m_sPackagePath = sPath;
        m_sDigest = sDigest;
    }

    // "branding.zip", or a name starting "branding.zip." whose text after
    // its last '.' is exactly 32 hexadecimal digits, ignoring case.
    static bool IsBrandingFileName(const std::string& sName);
    // The file's MD5 digest as 32 upper-case hexadecimal digits; false with
    // the file error when it cannot be opened or read.
    static bool FileMD5(const std::string& sPath, std::string& sDigest, CApiError& error);
    // Renames the package to its path, '.' and its digest (FileMove); the
    // path becomes the new one.  False with the error, the file unrenamed.
    // Holds m_muxProcessBranding.
    static bool StampWithMD5(std::string& sPath, CApiError& error);
    // Deletes every package of the folder (ending with '/') but the one to
    // keep (compared ignoring case); when that one is not there, the first
    // package read becomes the one kept.  Deletion failures are ignored.
    // Holds m_muxProcessBranding.  Always true.
    static bool RemoveOtherBrandingFiles(const std::string& sFolder, std::string& sKeep);
    // The package of a folder: a plain "branding.zip" first (stamped), else
    // the first stamped package in byte order; the others are deleted.  The
    // path is empty when the folder holds none (or does not exist).  False
    // with the error when the plain package cannot be stamped.  The scan,
    // the stamp and the clean-up run under one hold of m_muxProcessBranding.
    static bool FindBrandingFile(std::string sFolder, std::string& sPath, CApiError& error);

    // Serialises the renames, deletions and reads of package files.
    static std::mutex m_muxProcessBranding;

private:
    int64_t m_nAccountId = 0;
    int64_t m_nClientId = 0;
    std::string m_sPackagePath;
    std::string m_sDigest;
};

// The operations the UserBranding handler asks, over CBoxBranding.
class CBoxBrandingPackages : public IBrandingPackages {
public:
    bool LocateBrandingPackage(BrandingPackageRecord& record, CApiError& error) override;
    bool IsBrandingPackageNeeded(const BrandingPackageRecord& record, const std::string& sClientName,
                                 double dOffset) override;
    bool ReadBrandingChunks(const BrandingPackageRecord& record, UserBranding_Response_Msg& response, double dOffset,
                            CApiError& error) override;
};

extern CBoxBrandingPackages g_BoxBrandingPackages;

// Whether a folder name is one plain path component (not empty, ".", ".."
// and without '/', '\\' or NUL).
bool IsPlainBrandingDirectory(const std::string& sName);
