// The LDAP settings records through the record checks
// (common/recordcheck.h).
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "ombrixapi/records/ldapsettingsrecords.h"

namespace {

const recordcheck::RecordType kLdapSettingsRecords[] = {
    QV_RECORD_TYPE(LdapSettingsReq),
    QV_RECORD_TYPE(LdapSettingsResp),
    QV_RECORD_TYPE(LdapSettingsList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(LdapSettings, kLdapSettingsRecords);

