-- The operators' log views read the newest rows first and often only a
-- limited number of them (ConnectionLog sessions by start time, EventList
-- events by time).  These indexes let such a limited query walk the newest
-- rows of its table backwards instead of reading and sorting all of it, and
-- a time window read only its own rows.
CREATE INDEX connection_log_start_time ON connection_log (start_session_time);
CREATE INDEX event_log_time ON event_log (ev_time);
CREATE INDEX clients_event_log_time ON clients_event_log (ev_time);
