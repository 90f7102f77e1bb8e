-- What the advanced configuration shows of each qv_config row
-- (020_qv_config.sql): the operators list every row with an id above 0 and
-- change its value; these columns only describe the row and are written by
-- an installation, never by the server.
--   cfg_name        the setting's name
--   cfg_constraint  the values it takes, as text for the operator
--   cfg_text        what the setting does
ALTER TABLE qv_config ADD COLUMN cfg_name text NOT NULL DEFAULT '';
ALTER TABLE qv_config ADD COLUMN cfg_constraint text NOT NULL DEFAULT '';
ALTER TABLE qv_config ADD COLUMN cfg_text text NOT NULL DEFAULT '';
