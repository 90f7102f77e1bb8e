// The delta header's refused encodings on a server database of the test's
// own: each one becomes an error event (type 2, category 1) with the key's
// number and text, and the caller sees only the result 0.
#include <gtest/gtest.h>

#include <string>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "extendfs/deltaheader.h"
#include "qvlocale/localizedstring.h"

namespace deltaheaderpgtest {

class DeltaHeaderPg : public CServerDatabaseTest {
protected:
    DeltaHeaderPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    std::string Events()
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, category, ev_text FROM event_log WHERE error = " +
                          std::to_string(CTranslatedLocalizedString("RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR").m_nNumber) +
                          " ORDER BY ev_id");
    }
};

}  // namespace deltaheaderpgtest

using deltaheaderpgtest::DeltaHeaderPg;

TEST_F(DeltaHeaderPg, EachRefusedEncodingIsAnErrorEventOfItsKey)
{
    const std::string sText = CTranslatedLocalizedString("RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR").m_sText;
    ASSERT_FALSE(sText.empty());
    ASSERT_EQ(Events(), "");

    struct Case {
        const char* pszName;
        int nKind;
        int64_t previousId;
    };
    const Case cases[] = {
        {"kind 0, id 10000", 0, 10000},
        {"kind 1, id neither the time nor minus it", 1, 20000},
        {"kind 2, id 2^31", 2, 0x80000000LL},
    };
    std::string sExpected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        extendfs::CDeltaHeader h;
        extendfs::InitDeltaHeader(h);
        h.previousId = c.previousId;
        h.previousBackupTime = 5;
        unsigned char out[40] = {};
        EXPECT_EQ(h.Encode(out, sizeof(out), c.nKind), 0);
        sExpected += "2|1|" + sText + "\n";
        EXPECT_EQ(Events(), sExpected);
    }

    // A header the kind holds writes no event.
    extendfs::CDeltaHeader h;
    extendfs::InitDeltaHeader(h);
    h.previousId = 9999;
    unsigned char out[40] = {};
    EXPECT_EQ(h.Encode(out, sizeof(out), 0), 16);
    EXPECT_EQ(Events(), sExpected);
}
