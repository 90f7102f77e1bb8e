-- report_views, report_views_tables, report_views_columns: the report views
-- an administration program shows, defined by the installation (the server
-- only reads them; the operator's ReportView, ReportViewColumn and
-- ReportViewData requests list them and run their queries).
--
-- report_views: one row per view.
--   view_id      the view's number, named by requests
--   view_name    the name shown for it
--   view_from    what follows FROM in the view's query: its tables, joins
--                and fixed conditions (it may name :ComputerName and
--                :BrandingFile, the request's values)
CREATE TABLE IF NOT EXISTS report_views (
    view_id   bigint NOT NULL PRIMARY KEY,
    view_name text   NOT NULL DEFAULT '',
    view_from text   NOT NULL DEFAULT ''
);

-- report_views_tables: the aliases the columns' expressions use for tables.
--   table_alias     the alias, as written in view_from and column_define
--   table_realname  the table's name in the database
CREATE TABLE IF NOT EXISTS report_views_tables (
    table_alias    text NOT NULL PRIMARY KEY,
    table_realname text NOT NULL DEFAULT ''
);

-- report_views_columns: the columns of the views, one row per column.
--   column_id        the column's number, named by requests' column lists
--   view_id          the view it belongs to
--   column_name      the name it is returned under (XML element, heading)
--   column_table     the table alias it belongs to (report_views_tables)
--   column_define    the SQL expression that computes it
--   column_type      "string", "int", "long", "float", "double",
--                    "datetime", "date" or "time" (any other: "string")
--   column_sortable  passed to the administration program
--   column_filter    passed to the administration program
--   column_desc      the column's description
CREATE TABLE IF NOT EXISTS report_views_columns (
    column_id       bigint NOT NULL,
    view_id         bigint NOT NULL,
    column_name     text   NOT NULL DEFAULT '',
    column_table    text   NOT NULL DEFAULT '',
    column_define   text   NOT NULL DEFAULT '',
    column_type     text   NOT NULL DEFAULT 'string',
    column_sortable bigint NOT NULL DEFAULT 0,
    column_filter   bigint NOT NULL DEFAULT 0,
    column_desc     text   NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS report_views_columns_view ON report_views_columns (view_id);
