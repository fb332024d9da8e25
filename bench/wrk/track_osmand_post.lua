-- An OsmAnd query-string post of one report of a device (Traccar Client's form before
-- version 9), each request a new time (no resend), the pair of track_json_post.lua.
wrk.method = "POST"
local counter, device = 0, ""
math.randomseed(os.time())
function setup(thread)
  thread:set("tid", tostring(math.random(1, 1e9)))
end
function init(args)
  device = "bench-osmand-" .. os.time() .. "-" .. tid
end
function request()
  counter = counter + 1
  local path = "/record/location/osmand?id=" .. device .. "&lat=31.230416&lon=121.473701" ..
    "&timestamp=" .. (1600000000 + counter) .. "&accuracy=29.5&altitude=12.3&bearing=87.5" ..
    "&speed=2.43"
  return wrk.format(nil, path)
end
