// The configuration file's switch of the daily invoice run: on only for the
// value 1, off without the line.
#include <gtest/gtest.h>

#include <string>

#include "ombrixapi/apierror.h"
#include "qvsystem/config/qvconfig.h"
#include "util/config/configfile.h"

namespace {

bool NoInvoiceRunServicePort(const char*, int&)
{
    return false;
}

}  // namespace

TEST(InvoiceRunSetting, OnlyTheValueOneSwitchesTheDailyRunOn)
{
    const struct {
        const char* pszText;
        bool bOn;
    } cases[] = {
        {"", false},
        {"Invoice Run : 0\n", false},
        {"Invoice Run : 2\n", false},
        {"Invoice Run : 1\n", true},
    };
    for (const auto& c : cases) {
        CConfigFile file;
        file.ParseText(c.pszText, std::string(c.pszText).size());
        CQvConfig config;
        config.SetServicePortLookup(&NoInvoiceRunServicePort);
        CApiError error;
        ASSERT_TRUE(config.ReadConfigFile(file, error)) << c.pszText << error.m_sText;
        EXPECT_EQ(c.bOn, config.GetInvoiceRun()) << c.pszText;
    }
}
