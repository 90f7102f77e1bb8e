// The limit of an activity's caches: the backup-set type chooses between
// the two settings.
#include <gtest/gtest.h>

#include "common/overridesettings.h"
#include "system/stores/cachelist.h"
#include "util/configids.h"

namespace setcachelimittest {

TEST(SetCacheLimit, MailSetTypesTakeTheirOwnSetting)
{
    // Built-in defaults.
    EXPECT_EQ(stores::ActivityCacheLimit(), 2);
    EXPECT_EQ(stores::SessionCacheLimit(0), 2);
    EXPECT_EQ(stores::SessionCacheLimit(13), 10);

    COverrideSettings settings;
    settings.SetLong(configid::kDataWriterLimit, 3);
    settings.SetLong(configid::kDataWriterLimitSessions, 40);
    struct Case {
        int nType;
        int nLimit;
    };
    const Case cases[] = {{0, 3}, {12, 3}, {13, 40}, {14, 40}, {15, 40}, {16, 3}, {17, 40}, {18, 3}, {-13, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(stores::SessionCacheLimit(c.nType), c.nLimit) << c.nType;
    EXPECT_EQ(stores::ActivityCacheLimit(), 3);
}

}  // namespace setcachelimittest
