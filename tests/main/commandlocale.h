// The command service's message package for the cases of this program: the
// shared main installs the server's, which lacks the command service's
// keys.  The guard installs "qvcmdd_locale" and puts the server's back.
//
//   CCommandServiceLocale locale;
//   EXPECT_TRUE(HasKey(error, "QVERR_QVCMDD_INVALID_COMMAND"));
#pragma once

#include <gtest/gtest.h>

#include "common/testlocale.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/resourcereader.h"

extern "C" const char qvcmdd_locale_dat[];

class CCommandServiceLocale {
public:
    CCommandServiceLocale()
    {
        CApiError err;
        EXPECT_TRUE(g_ResourceReader.Init(qvcmdd_locale_dat, "qvcmdd_locale", err)) << err.m_sText;
    }
    ~CCommandServiceLocale()
    {
        CApiError err;
        EXPECT_TRUE(g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) << err.m_sText;
    }
    CCommandServiceLocale(const CCommandServiceLocale&) = delete;
    CCommandServiceLocale& operator=(const CCommandServiceLocale&) = delete;
};
