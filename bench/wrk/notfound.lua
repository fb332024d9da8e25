-- An unknown path: the 404 envelope, no database work.
wrk.method = "GET"
