// The tables whose addresses name a country (column country) and a province
// (columns country and prov_state): location, qv_data, bill_plan, var_data,
// sale_groups, in the order they are asked.  A country or province that one
// of them names stays.
//
// No state; any thread.
#pragma once

#include <string>

namespace places {

// "EXISTS (SELECT 1 FROM location WHERE country = :CountryCode[ AND
// prov_state = :ProvCode]) OR EXISTS (...)" over the five tables, for a
// statement that binds :CountryCode (and :ProvCode with bProvince).
std::string ReferenceCondition(bool bProvince);

} // namespace places
