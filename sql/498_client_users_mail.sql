-- The users of a backup client that two-factor passcodes may be mailed to,
-- and what the mail sender needs to reach the mail server.
--   clients_users                  one row per user of a client: its name and
--                                  e-mail address, the address in the
--                                  stored-secret form (never in clear)
--   clients_tools.last_users_update  when the client last changed its user
--                                  list, as the client gives it
--   notification_settings          (first row) smtp_addr the mail server (a
--                                  host, optionally ":port"; 25 without),
--                                  email_addr the sender, smtp_user and
--                                  smtp_pwd the login (smtp_pwd scrambled
--                                  with the installation's login scrambler;
--                                  empty user: no login); flag bit 0x200
--                                  asks for a secured connection
CREATE TABLE clients_users (
    box_id     bigint NOT NULL,
    user_name  text   NOT NULL DEFAULT '',
    email_addr text   NOT NULL DEFAULT ''
);
CREATE INDEX clients_users_box ON clients_users (box_id);

ALTER TABLE clients_tools ADD COLUMN last_users_update bigint NOT NULL DEFAULT 0;

ALTER TABLE notification_settings ADD COLUMN smtp_addr text NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN email_addr text NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN smtp_user text NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN smtp_pwd bytea;
