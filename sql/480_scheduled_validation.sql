-- What a validation schedule covers: per schedule detail (detail_id of
-- schedule_details) a client (box_id) with all its active sets (req_id 0
-- or NULL) or one set of it (req_id: the set's number within the client).
CREATE TABLE scheduled_validation (
    detail_id bigint NOT NULL,
    box_id    bigint NOT NULL,
    req_id    bigint
);
CREATE INDEX scheduled_validation_detail ON scheduled_validation (detail_id);
