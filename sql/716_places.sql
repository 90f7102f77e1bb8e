-- The countries' provinces (states, regions) and the address columns that
-- name a province.
-- provinces: one row per province of a country, keyed by the pair
--   (country_code, province_code); written by the operators' Provinces
--   requests and, for a new country, its placeholder row (code and name two
--   blanks) by the Country request; read by the same requests and by the
--   operator programs' address forms.
--   province_code  the province's code (at most 17 characters on the wire)
--   province_name  its name
--   country_code   its country (countries.country_code)
-- qv_data.country, qv_data.prov_state (710_location_details.sql) and
-- sale_groups.country, sale_groups.prov_state (713_sale_groups.sql): the
-- country and province of the server's own company record and of a sales
-- group's address; with location, bill_plan and var_data they are the
-- references that keep a country or a province from being deleted.
CREATE TABLE IF NOT EXISTS provinces (
    province_code text NOT NULL DEFAULT '',
    province_name text NOT NULL DEFAULT '',
    country_code  text NOT NULL DEFAULT '',
    UNIQUE (country_code, province_code)
);

