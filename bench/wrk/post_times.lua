-- The report of post.lua, each request with a locationTime of its own (as a fleet of trackers
-- posts them): a second drawn at random from ten years, seeded from /dev/urandom so that the
-- threads and processes of wrk draw different ones.
local f = io.open("/dev/urandom", "rb")
local b1, b2, b3, b4 = f:read(4):byte(1, 4)
f:close()
math.randomseed(((b1 * 256 + b2) * 256 + b3) * 256 + b4)

local head = '{"callbackTime":"2023-06-01 12:00:01","locationTime":"'
local tail = '","locationType":1,"latitude":31.230416,"longitude":121.473701,"accuracy":29.5,' ..
  '"altitude":12.3,"bearing":87.5,"speed":1.25,"country":"中国","province":"上海市",' ..
  '"city":"上海市","district":"黄浦区","street":"南京东路","streetNumber":"100号",' ..
  '"cityCode":"021","adCode":"310101","address":"上海市黄浦区南京东路100号",' ..
  '"description":"在南京东路附近"}'
local base = 1420070400 -- 2015-01-01 UTC

request = function()
  local t = os.date("!%Y-%m-%d %H:%M:%S", base + math.random(0, 10 * 365 * 86400))
  return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, head .. t .. tail)
end
