-- The validation error of an empty add: no database work.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{}'
