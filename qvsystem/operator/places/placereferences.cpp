#include "qvsystem/operator/places/placereferences.h"

namespace places {

std::string ReferenceCondition(bool bProvince)
{
    static const char* const kTables[] = {"location", "qv_data", "bill_plan", "var_data", "sale_groups"};
    std::string sCondition;
    for (const char* pszTable : kTables) {
        if (!sCondition.empty())
            sCondition += " OR ";
        sCondition += "EXISTS (SELECT 1 FROM ";
        sCondition += pszTable;
        sCondition += " WHERE country = :CountryCode";
        if (bProvince)
            sCondition += " AND prov_state = :ProvCode";
        sCondition += ")";
    }
    return sCondition;
}

} // namespace places
