-- A JSON batch of 100 reports, the pair of track_overland_batch.lua.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local parts = {}
for i = 1, 100 do
  parts[i] = '{"locationTime":"2023-06-01 12:' .. string.format("%02d:%02d", math.floor((i - 1) / 60), (i - 1) % 60) ..
    '","latitude":31.230416,"longitude":121.473701,"accuracy":29.5,"altitude":12.3,' ..
    '"bearing":87.5,"speed":1.25}'
end
wrk.body = "[" .. table.concat(parts, ",") .. "]"
