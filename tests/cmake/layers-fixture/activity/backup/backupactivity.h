// The header a lower sub-layer must not include.
