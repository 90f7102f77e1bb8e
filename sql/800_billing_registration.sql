-- The billing service's registration window and the stored form of its
-- cookie (billing_server, 360_client_admission.sql), and the billing option
-- the server answers its registration with (qv_data).
-- register_until: until when (seconds since 1970) the billing service may
--   register a cookie; 0 or a past time: no registration is taken.  The
--   operator's setting of the billing address opens the window (now + the
--   configuration file's "Billing Registration Minutes", 60 unless set), and
--   so does a successful deregistration.
-- cookie: never the cookie itself but a 16-byte salt followed by the
--   HMAC-SHA-256 of salt and cookie under the secrets file's "Billing Cookie
--   Key" (48 bytes); NULL while nothing is registered.
ALTER TABLE billing_server ADD COLUMN IF NOT EXISTS register_until bigint NOT NULL DEFAULT 0;

-- billing_option: a number the billing service gets back when it registers
--   (the first row's; 0 without a row); the server does not interpret it.
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS billing_option integer NOT NULL DEFAULT 0;
