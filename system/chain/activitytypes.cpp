/*
 * Maps activity type ids to resource keys through one fixed table and turns a key into its
 * localised display name. Both functions rest on that table, so a type without a row has neither
 * key nor name.
 */
#include "system/chain/activitytypes.h"

#include "qvlocale/resourcereader.h"

namespace {

struct TypeName {
    int nType;
    const char* pszKey;
};

constexpr TypeName kTypeNames[] = {
    {101, "BACKUP"},           {102, "RESTORE"},          {103, "ADMIN"},
    {104, "DELETE"},           {105, "WEEKLYADMIN"},      {110, "SYNCHRONIZATION"},
    {112, "DISCTAPE"},         {114, "PORTABLE"},         {116, "EMPTY_TRASH"},
    {130, "SELF_HEALING"},     {132, "DRECOVERY"},        {133, "STAT_SCAN"},
    {134, "VALIDATION"},       {135, "ZEKARCHIVING"},     {136, "AUTO_UPGRADE"},
    {140, "RETENTION"},        {144, "FILE_OPTIMIZE"},    {147, "REPLICATION_SEND"},
    {148, "REPLICATION_RECV"}, {149, "REPLICATION_DEL"},  {150, "REPLICATION_ADMIN"},
    {153, "SYS_VALIDATE"},     {154, "SYS_COMPRESS"},     {162, "REPLIC_SEND_HEAL"},
    {166, "VUV_REMOTE"},
};

} // namespace

const char* ActivityTypeKey(int nType)
{
    // The ids have gaps, so they are searched rather than used as an index: 102 gives "RESTORE",
    // 106 matches no row.
    for (const TypeName& entry : kTypeNames)
        if (entry.nType == nType)
            return entry.pszKey;
    return nullptr;
}

void GetActivityTypeName(std::string& sOut, int nType)
{
    // An id without a row empties sOut, so no earlier text of the caller survives.
    const char* pszKey = ActivityTypeKey(nType);
    sOut = pszKey != nullptr ? g_ResourceReader.getActivityName(pszKey) : std::string();
}
