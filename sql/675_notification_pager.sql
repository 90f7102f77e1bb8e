-- The rest of the operator's notification settings (notification_settings,
-- one row): the pager, dial-up and monitoring values and the mail account.
--   mail_psw, smtp_pwd, smtpdialpwd  passwords in the stored-secret form
--                                    ("aes-256-cbc$..."); rows written
--                                    before it hold the older scrambled
--                                    bytes, read and replaced on the next
--                                    save of a password
--   modem                            written by the dial-up set-up, read
--                                    only by the operators
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS pager_nr        text    NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS retry_int       integer NOT NULL DEFAULT 0;
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS mon_freq        integer NOT NULL DEFAULT 0;
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS retrytimes      integer NOT NULL DEFAULT 0;
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS maxdialsec      integer NOT NULL DEFAULT 0;
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS mail_account    text    NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS mail_psw        bytea;
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS phonebook_entry text    NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS modem           text    NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS smtpdialuser    text    NOT NULL DEFAULT '';
ALTER TABLE notification_settings ADD COLUMN IF NOT EXISTS smtpdialpwd     bytea;
