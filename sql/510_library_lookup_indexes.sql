-- Indexes of the library's lookups and removals.
--   public_files_lookup, private_files_lookup  the backup sessions' library
--                        questions: the entries and candidates of a file's
--                        first signature and size
--   lib_files_account    the removal of an account's or a client's links
CREATE INDEX public_files_lookup ON public_files (first_sig, file_size);
CREATE INDEX private_files_lookup ON private_files (first_sig, file_size);
CREATE INDEX lib_files_account ON lib_files (account_id, box_id);
