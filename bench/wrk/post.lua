-- A full, realistic location report.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"callbackTime":"2023-06-01 12:00:01","locationTime":"2023-06-01 12:00:00",' ..
  '"locationType":1,"latitude":31.230416,"longitude":121.473701,"accuracy":29.5,' ..
  '"altitude":12.3,"bearing":87.5,"speed":1.25,"country":"中国","province":"上海市",' ..
  '"city":"上海市","district":"黄浦区","street":"南京东路","streetNumber":"100号",' ..
  '"cityCode":"021","adCode":"310101","address":"上海市黄浦区南京东路100号",' ..
  '"description":"在南京东路附近"}'
