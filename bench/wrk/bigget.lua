-- The window of the large seed (100,000 reports).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"startTime":"2023-07-01 00:00:00","endTime":"2023-07-01 23:59:59"}'
