-- Indexes of the library's record keeping.
--   private_files_path   the removal of candidate rows by id path (a
--                        deleted generation, file, directory, set, client
--                        or account): the account, then each id while all
--                        before it are given
--   public_files_full    the new-library step's look-up of the entries of
--                        a file's full signature
-- Without them each removal and each new entry read the whole table.
CREATE INDEX private_files_path ON private_files (account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id);
CREATE INDEX public_files_full ON public_files (full_sig);
