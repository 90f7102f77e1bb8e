-- The outside login check: one row, written by the installation; the
-- operator changes it, the server reads it at the start of a run.
--   flags      bit 0 enabled, bit 1 use credentials, bit 2 qualified
--              parameter names
--   url        the service's endpoint
--   namespace  namespace URI of the service's elements
--   action     the SOAPAction header (may be empty)
--   timeout    seconds; a value outside 1 to 300 is used as 5
--   usr, psw   user name and its password in the stored (enciphered) form
CREATE TABLE soap_config (
    flags     integer NOT NULL DEFAULT 0,
    url       text    NOT NULL DEFAULT '',
    namespace text    NOT NULL DEFAULT '',
    action    text    NOT NULL DEFAULT '',
    timeout   integer NOT NULL DEFAULT 10,
    usr       text    NOT NULL DEFAULT '',
    psw       text
);
