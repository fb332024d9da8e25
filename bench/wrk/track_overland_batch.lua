-- An Overland batch of 100 reports, the pair of track_json_batch.lua.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local parts = {}
for i = 1, 100 do
  parts[i] = '{"type":"Feature","geometry":{"type":"Point","coordinates":[121.473701,31.230416]},' ..
    '"properties":{"timestamp":"2023-06-01T04:' .. string.format("%02d:%02d", math.floor((i - 1) / 60), (i - 1) % 60) ..
    'Z","altitude":12.3,"speed":1.25,"horizontal_accuracy":29.5,"vertical_accuracy":3,' ..
    '"course":87.5,"motion":["driving"],"battery_state":"unplugged","battery_level":0.8,' ..
    '"wifi":""}}'
end
wrk.body = '{"locations":[' .. table.concat(parts, ",") .. '],"current":{},"trip":{}}'
