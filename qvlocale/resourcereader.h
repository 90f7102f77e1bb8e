// The process's one reader of its ICU resource package: installs the package
// data, holds the current locale and pools open resource bundles for reuse.
#pragma once

#include <list>
#include <mutex>
#include <string>

#include <unicode/locid.h>
#include <unicode/resbund.h>

#include "ombrixapi/apierror.h"
#include "qvlocale/qvlocale_export.h"

class QVLOCALE_API CResourceReader {
public:
    CResourceReader();
    ~CResourceReader();
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;

    // Installs the common-data package (static data of the program, valid for
    // the life of the process) under the package name and checks that a first
    // bundle opens; bundles pooled for another package are dropped.
    // Failures fill err with type 0x301, the ICU status as number and the
    // ICU status name as text.
    bool Init(const void* pData, const char* pszPackageName, CApiError& err);

    // A bundle for the current locale (from the pool or newly opened); every
    // true result is matched by exactly one freeBundle.
    bool getBundle(icu::ResourceBundle*& pBundle, CApiError& err);
    // Hands a bundle back: pooled when it belongs to the current locale,
    // deleted otherwise.
    void freeBundle(icu::ResourceBundle* pBundle);
    // Deletes every pooled bundle.
    void clear();

    // Makes the locale the reader's and ICU's default locale and empties the
    // pool.  Called once at start-up, before other threads exist.
    void setLocale(const icu::Locale& locale);
    const icu::Locale& getLocale() const { return m_Locale; }

    // Display name (UTF-8) of an activity key from the table "activities",
    // or the key itself when it has none.
    std::string getActivityName(const char* pszKey);

private:
    std::string m_sPackageName;
    icu::Locale m_Locale;
    // Guards the pool; only ICU's own locks are taken under it (a bundle is
    // opened while it is held).
    std::mutex m_Lock;
    std::list<icu::ResourceBundle*> m_Pool;
};

extern QVLOCALE_API CResourceReader g_ResourceReader;
