-- OPTIONS with the CORS request headers: answered by the CORS step (204).
wrk.method = "OPTIONS"
wrk.headers["Origin"] = "http://example.test"
wrk.headers["Access-Control-Request-Method"] = "POST"
wrk.headers["Access-Control-Request-Headers"] = "Content-Type, X-Token"
