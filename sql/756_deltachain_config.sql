-- The operators' delta-chain configurations (470_delta_chains.sql): each
-- configuration's name, and a key of each detail row given by the database.
-- Written by the operator requests DeltaChainConfig and DeltaChainDetail,
-- read by the delta-chain manager and the operator lists.
--   deltachain_config.cfg_name             the configuration's name, unique
--                                          among the configurations (the
--                                          requests refuse a second one)
--   deltachain_detail.deltachain_detail_id the detail row's key
ALTER TABLE deltachain_config ADD COLUMN IF NOT EXISTS cfg_name text NOT NULL DEFAULT '';
ALTER TABLE deltachain_detail ADD COLUMN IF NOT EXISTS deltachain_detail_id bigserial NOT NULL UNIQUE;
CREATE INDEX IF NOT EXISTS deltachain_config_name ON deltachain_config (cfg_name);
