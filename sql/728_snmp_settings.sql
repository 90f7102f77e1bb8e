-- The trap sender's settings, kept by the operators (SNMPConfig) and read
-- by the SNMP manager.
-- snmp_config, one row: the monitoring values.
--   time_interval       seconds between two traps of one event
--   monitor_flag        the event bits that send traps
--   heartbeat_interval  seconds between heartbeat traps (0: none)
--   maxmemoryload, maxdiskload  percent; a load above sends its trap
-- snmp_dest, one row per trap destination.
--   community    the community in the stored-secret form ("aes-256-cbc$...");
--                empty when none was given
--   destination  host name or address of the management station
CREATE TABLE snmp_config (
    time_interval      integer NOT NULL DEFAULT 0,
    monitor_flag       integer NOT NULL DEFAULT 0,
    heartbeat_interval integer NOT NULL DEFAULT 0,
    maxmemoryload      integer NOT NULL DEFAULT 0,
    maxdiskload        integer NOT NULL DEFAULT 0
);
CREATE TABLE snmp_dest (
    community   text NOT NULL DEFAULT '',
    destination text NOT NULL DEFAULT ''
);
