-- The bot type list (20 rows).
wrk.method = "GET"
