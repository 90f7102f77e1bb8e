// The fixed numbers and English texts of the messages the operator's
// storage location, location, location billing and stored data browser
// requests answer with: a console tells these errors apart by number, so
// each is that number as a signed 32-bit value, never one of the
// package's own blocks.  And the texts of the system status rows and
// refusals that a console shows as they come, and the display names of the
// activities these requests start and lock by.
#include <gtest/gtest.h>

#include <cstdint>

#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"

namespace operatorkeynumbers_test {

TEST(OperatorKeyNumbers, TheRequestsErrorsCarryTheirFixedNumbersAndTexts)
{
    const struct {
        const char* pszKey;
        uint32_t nNumber;
        const char* pszEnglish;
    } cases[] = {
        {"QVERR_FAILED_TO_PARSE_PATH", 0xC01000CC, "Failed to parse path."},
        {"QVERR_MULTI_STORAGE_LOG_ON_SAME_FS", 0xC01000D5,
         "Multiple storage locations are not allowed on the same file system."},
        {"QVERR_NOT_ENOUGH_FS_SPACE_MB", 0xC0100180, nullptr},
        {"QVERR_NOT_ENOUGH_FS_SPACE_GB", 0xC01000D6, nullptr},
        {"QVERR_EXIST_STORAGE_LABEL", 0xC0100254, "Online storage label already exist."},
        {"QVERR_STORAGE_VOLUME_MISMATCH", 0xC0100536, nullptr},
        {"QVERR_DIRECTORY_ALREADY_EXISTS", 0xC0100040, "Directory already exists."},
        {"QVERR_EXPORT_PATH_NOT_EMPTY", 0xC01001C8, "Please make sure the directory is empty."},
        {"QVERR_EXT_GROUP_CANNOT_EMPTY", 0xC010020B,
         "You cannot change this Storage Group because it is in use by at least one Qv-Client or customer."},
        {"QVERR_MISSING_PARAMETER", 0xC01000C8, "Required paramter missing. Unable to process request."},
        {"QVERR_FAILED_GET_LOCATION_INFO", 0xC01000F1, nullptr},
        {"QVERR_FAILED_TO_GET_DIR_CONTENTS", 0xC01000CE, "Failed to retrieve directory contents."},
        {"QVERR_FAILED_TO_GET_LIB_INFO", 0xC01000CD, nullptr},
        {"QVERR_FAILED_GET_ACC_CLN_NUMBER", 0xC0100062, "Failed to get Account and Qv-Client numbers."},
    };
    for (const auto& c : cases) {
        const CTranslatedLocalizedString text(c.pszKey);
        EXPECT_EQ(text.m_nNumber, static_cast<int64_t>(static_cast<int32_t>(c.nNumber))) << c.pszKey;
        if (c.pszEnglish != nullptr) {
            EXPECT_EQ(text.m_sText, c.pszEnglish) << c.pszKey;
        }
    }
    // The texts with arguments, formatted.
    EXPECT_EQ(CTranslatedLocalizedString("QVERR_FAILED_GET_LOCATION_INFO", CFormattableData(int64_t(7))).m_sText,
              "Failed to get the location information (7).");
    EXPECT_EQ(CTranslatedLocalizedString("QVERR_STORAGE_VOLUME_MISMATCH", CFormattableData("/vol/"),
                                         CFormattableData("/loc/"))
                  .m_sText,
              "Storage volume path and extensible storage location mismatch: /vol/ and /loc/.");
}

TEST(OperatorKeyNumbers, TheSystemStatusTextsAreTheConsolesOwn)
{
    EXPECT_EQ(CTranslatedLocalizedString("QVERR_N1_LINK_WITH_ID", CFormattableData(int64_t(2))).m_sText,
              "N+1 link with leaf ID 2.");
    EXPECT_EQ(CTranslatedLocalizedString("QVERR_INVALID_N_PLUS_1_ID", CFormattableData(int64_t(3))).m_sText,
              "Invalid N+1 ID: 3.");
    EXPECT_EQ(CTranslatedLocalizedString("STATUS_INFO_CONN_FROM", CFormattableData("10.0.0.5"),
                                         CFormattableData(int64_t(4)))
                  .m_sText,
              "Connection from 10.0.0.5 - in process: 4");
}

TEST(OperatorKeyNumbers, TheRetirementAndOptimisationActivitiesHaveTheirDisplayNames)
{
    EXPECT_EQ(g_ResourceReader.getActivityName("SUSPEND_STORAGE"), "Retire Storage Location");
    EXPECT_EQ(g_ResourceReader.getActivityName("FILE_OPTIMIZE"), "Master/delta file optimize");
}

}  // namespace operatorkeynumbers_test
