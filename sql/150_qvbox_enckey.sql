-- The encryption keys a client has escrowed, one row per client, in the
-- stored-secret form.
--   acc_enc_type, box_enc_type  the key's encryption type; 0 or below: no key
--   acc_key, box_key            the key's stored text, NULL without a key
--   recv_time                   when the keys were last stored (seconds since 1970)
CREATE TABLE qvbox_enckey (
    box_id       bigint  NOT NULL UNIQUE,
    acc_enc_type integer NOT NULL DEFAULT 0,
    acc_key      text,
    box_enc_type integer NOT NULL DEFAULT 0,
    box_key      text,
    recv_time    bigint  NOT NULL DEFAULT 0
);
