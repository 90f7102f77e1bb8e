-- Postal and contact details; every customer and every client points at a
-- location row of its own (location_id), whose id comes from the
-- director's location sequence (qv_sequences.loc_id).
--   location_billing_id  the billing details that go with the location
--   email_addr           the owner's e-mail address
CREATE TABLE location (
    id                  bigint PRIMARY KEY,
    name                text   NOT NULL DEFAULT '',
    addr1               text   NOT NULL DEFAULT '',
    addr2               text   NOT NULL DEFAULT '',
    city                text   NOT NULL DEFAULT '',
    prov_state          text   NOT NULL DEFAULT '',
    postal_zip          text   NOT NULL DEFAULT '',
    country             text   NOT NULL DEFAULT '',
    phone               text   NOT NULL DEFAULT '',
    fax                 text   NOT NULL DEFAULT '',
    location_billing_id bigint NOT NULL DEFAULT 0,
    email_addr          text   NOT NULL DEFAULT ''
);
