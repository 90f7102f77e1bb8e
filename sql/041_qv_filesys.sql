-- The storage file systems an operator declared: one row per mount point
-- that the file-system monitor watches (extendfs/filesysmonitor.h).  The
-- operator's file-system monitor request replaces the rows in one
-- transaction; every node's monitor reads them on its first check after a
-- start or a change, keeps those that hold a storage location, and stops
-- the server when one of them stays missing from the mount table.
--   filesys  the mount point, as the mount table names it (compared byte
--            for byte)
CREATE TABLE qv_filesys (
    filesys text NOT NULL PRIMARY KEY
);
