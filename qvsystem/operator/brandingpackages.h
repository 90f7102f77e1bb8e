// The branding package operations of the operator helpers, which the
// client's UserBranding request asks through serv/clnt/brandingpackage.h.
//
// A customer's package is a file named "branding.zip", or "branding.zip."
// followed by 32 hexadecimal digits, in the sub-directory of the upgrade
// directory (Settings().GetUpgradeDir()) that the customer's branding_dir
// names ("Default" when it is empty or missing), else in the upgrade
// directory itself.  Names are looked at in ascending byte order.  A value
// of branding_dir that is not one plain path component (empty, ".", "..",
// or holding a separator) counts as empty and is logged: it never leads
// outside the upgrade directory.  A package found under the plain name is
// first renamed to "branding.zip." with the 32 upper-case hexadecimal digits
// of its MD5 digest; the digest is the package's name as the client sees it.
//
// The rename and every read of a package run under one process-wide mutex,
// so a client never reads a package while it is renamed.  Any thread.
#pragma once

#include <string>

#include "serv/clnt/brandingpackage.h"

class CBrandingPackages : public IBrandingPackages {
public:
    bool LocateBrandingPackage(BrandingPackageRecord& record, CApiError& error) override;
    bool IsBrandingPackageNeeded(const BrandingPackageRecord& record, const std::string& sClientName,
                                 double dOffset) override;
    bool ReadBrandingChunks(const BrandingPackageRecord& record, UserBranding_Response_Msg& response, double dOffset,
                            CApiError& error) override;
};

extern CBrandingPackages g_BrandingPackages;

// Whether a branding_dir value is one plain path component.
bool IsPlainBrandingDirectory(const std::string& sName);
// Whether a file name is a package name: "branding.zip" (bPlain set) or
// "branding.zip." and 32 hexadecimal digits.
bool IsBrandingPackageName(const std::string& sName, bool& bPlain);
