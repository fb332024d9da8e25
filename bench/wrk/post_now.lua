-- The report of post.lua with the time of the request as its locationTime (Shanghai
-- wall-clock time, as the service stores it), as a live fleet posts: no post of the run is
-- ever past a retention limit of days.
local head = '{"callbackTime":"2023-06-01 12:00:01","locationTime":"'
local tail = '","locationType":1,"latitude":31.230416,"longitude":121.473701,"accuracy":29.5,' ..
  '"altitude":12.3,"bearing":87.5,"speed":1.25,"country":"中国","province":"上海市",' ..
  '"city":"上海市","district":"黄浦区","street":"南京东路","streetNumber":"100号",' ..
  '"cityCode":"021","adCode":"310101","address":"上海市黄浦区南京东路100号",' ..
  '"description":"在南京东路附近"}'

request = function()
  local t = os.date("!%Y-%m-%d %H:%M:%S", os.time() + 8 * 3600)
  return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, head .. t .. tail)
end
