// The branding package operations the UserBranding handler asks: where a
// customer's package lies, whether the client needs data of it, and one
// response's pieces of it.  They belong to the operator helpers in the
// server program above the handlers (qvsystem/operator/branding/boxbranding.h),
// which install themselves here at start-up (InstallServerHooks), before
// the client listener starts; tests install the same.  Until then there is
// none, and UserBranding answers that no package was sent.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class UserBranding_Response_Msg;

// One lookup's result: the client it is made for, and the package found.
struct BrandingPackageRecord {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    std::string sPath;  // the package file; empty: no package
    std::string sName;  // the part of the file name after its last dot (the package's digest)
};

class IBrandingPackages {
public:
    // Finds the account's package (sPath and sName of the record); no
    // package is no failure.  False with the error when the customer's
    // branding directory cannot be read or a package cannot be named by its
    // digest.
    virtual bool LocateBrandingPackage(BrandingPackageRecord& record, CApiError& error) = 0;
    // Whether the client needs data: a package was found, and its name is
    // not the client's or the offset is not 0.
    virtual bool IsBrandingPackageNeeded(const BrandingPackageRecord& record, const std::string& sClientName,
                                         double dOffset) = 0;
    // Appends the package's pieces from the offset on (at most 10 of at most
    // 32800 bytes), sets the response's name and its more-data flag (1 when
    // it stopped after the tenth piece).  False with the error when the
    // package cannot be read.
    virtual bool ReadBrandingChunks(const BrandingPackageRecord& record, UserBranding_Response_Msg& response,
                                    double dOffset, CApiError& error) = 0;

protected:
    ~IBrandingPackages() = default;
};

// Installs the operations (null: none).  Start-up, before any handler runs.
void SetBrandingPackages(IBrandingPackages* pPackages);
// The installed operations, or null.
IBrandingPackages* BrandingPackages();
