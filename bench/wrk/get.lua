-- A one-minute window of the seeded day (about 50 reports).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"startTime":"2023-06-01 10:00:00","endTime":"2023-06-01 10:00:59"}'
