-- A JSON post of one report of a device, each request a new time (no resend), the pair of
-- track_osmand_post.lua.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local counter, device = 0, ""
math.randomseed(os.time())
function setup(thread)
  thread:set("tid", tostring(math.random(1, 1e9)))
end
function init(args)
  device = "bench-json-" .. os.time() .. "-" .. tid
end
function request()
  counter = counter + 1
  local body = '{"locationTime":"' .. os.date("!%Y-%m-%d %H:%M:%S", 1600000000 + counter) ..
    '","latitude":31.230416,"longitude":121.473701,"accuracy":29.5,"altitude":12.3,' ..
    '"bearing":87.5,"speed":1.25,"deviceId":"' .. device .. '"}'
  return wrk.format(nil, nil, nil, body)
end
