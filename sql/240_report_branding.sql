-- The logos that reports can carry: one row per logo.  The start-up fills
-- an empty table from the installation's "logo_*.png" files.
--   logo_type    always 1
--   update_time  the last write (seconds since 1970)
--   is_default   non-zero marks the default logo
--   logo         the image file's bytes
CREATE TABLE report_branding (
    brand_id    serial  PRIMARY KEY,
    description text    NOT NULL DEFAULT '',
    logo_type   integer NOT NULL DEFAULT 1,
    update_time bigint  NOT NULL DEFAULT 0,
    is_default  integer NOT NULL DEFAULT 0,
    logo        bytea
);
