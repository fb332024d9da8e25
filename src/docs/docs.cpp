/*
 * Holds the Swagger 2.0 description of the HTTP interface as one template text, wraps it in a
 * single DocInfo and registers that object while the process starts. The initializer of
 * kRegistered calls SwaggerInfo, whose first call builds the DocInfo from the template; later
 * calls return the same object, so the registration and the callers of SwaggerInfo share one
 * record. The placeholders stay in the stored text and are filled by DocInfo::ReadDoc at every
 * read. Paths and limits are plain text with no tie to the handlers, so a change to a route has to
 * be repeated in the template.
 */
#include "docs/docs.h"

namespace docs {

// The raw string ends only at the closing parenthesis followed by swagdoc and a quote, so the JSON
// needs no escaping for C++. The schemes placeholder stands without quotes because SchemesJson
// writes a whole array, while the other five stand inside JSON strings. Of those, only the
// description is escaped when filled; the title, version, host and base path go in as they are and
// must already be valid inside quotes. A new placeholder also needs a branch in ReadDoc: one
// unknown name makes it return the entire template unfilled. Each $ref has to match a key under
// definitions.
const std::string_view kDocTemplate = R"swagdoc({
    "schemes": {{.Schemes}},
    "swagger": "2.0",
    "info": {
        "description": "{{.Description}}",
        "title": "{{.Title}}",
        "termsOfService": "https://orvane.example/terms/",
        "contact": {
            "name": "API Support",
            "email": "support@orvane.example"
        },
        "license": {
            "name": "Apache 2.0",
            "url": "https://www.apache.org/licenses/LICENSE-2.0.html"
        },
        "version": "{{.Version}}"
    },
    "host": "{{.Host}}",
    "basePath": "{{.BasePath}}",
    "paths": {
        "/bot/type/add": {
            "post": {
                "description": "添加 bot 类型",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "BotType"
                ],
                "summary": "添加 bot 类型",
                "parameters": [
                    {
                        "description": "bot 类型",
                        "name": "vo",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/bottype.AddBotTypeDto"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "allOf": [
                                {
                                    "$ref": "#/definitions/resp.Response"
                                },
                                {
                                    "type": "object",
                                    "properties": {
                                        "data": {
                                            "type": "boolean"
                                        }
                                    }
                                }
                            ]
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        },
        "/bot/type/del": {
            "delete": {
                "description": "根据 id 删除 bot 类型",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "BotType"
                ],
                "summary": "删除 bot 类型",
                "parameters": [
                    {
                        "type": "string",
                        "description": "bot 类型id",
                        "name": "id",
                        "in": "query",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "allOf": [
                                {
                                    "$ref": "#/definitions/resp.Response"
                                },
                                {
                                    "type": "object",
                                    "properties": {
                                        "data": {
                                            "type": "boolean"
                                        }
                                    }
                                }
                            ]
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        },
        "/bot/type/list": {
            "get": {
                "description": "获取 bot 类型列表",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "BotType"
                ],
                "summary": "获取 bot 类型列表",
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "allOf": [
                                {
                                    "$ref": "#/definitions/resp.Response"
                                },
                                {
                                    "type": "object",
                                    "properties": {
                                        "data": {
                                            "type": "array",
                                            "items": {
                                                "$ref": "#/definitions/model.BotType"
                                            }
                                        }
                                    }
                                }
                            ]
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        },
        "/record/location/batch": {
            "post": {
                "description": "批量上报定位信息: 1 到 1000 条, 全部保存或全部不保存",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Record"
                ],
                "summary": "批量上报定位信息",
                "parameters": [
                    {
                        "description": "定位信息数组",
                        "name": "vo",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "type": "array",
                            "minItems": 1,
                            "maxItems": 1000,
                            "items": {
                                "$ref": "#/definitions/model.LocationRecord"
                            }
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "allOf": [
                                {
                                    "$ref": "#/definitions/resp.Response"
                                },
                                {
                                    "type": "object",
                                    "properties": {
                                        "data": {
                                            "type": "array",
                                            "items": {
                                                "$ref": "#/definitions/model.LocationRecord"
                                            }
                                        }
                                    }
                                }
                            ]
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        },
        "/record/location/export": {
            "get": {
                "description": "按定位时间窗口导出定位记录 (按定位时间、id 排序), 以附件下载; gcj02 坐标转为 WGS-84",
                "produces": [
                    "application/geo+json",
                    "application/gpx+xml",
                    "application/vnd.google-earth.kml+xml",
                    "text/csv",
                    "application/json"
                ],
                "tags": [
                    "Record"
                ],
                "summary": "导出定位轨迹",
                "parameters": [
                    {
                        "enum": [
                            "geojson",
                            "gpx",
                            "kml",
                            "csv"
                        ],
                        "type": "string",
                        "description": "导出格式",
                        "name": "format",
                        "in": "query",
                        "required": true
                    },
                    {
                        "type": "string",
                        "description": "最早的定位时间 (含), 如 2023-01-05 09:03:07",
                        "name": "startTime",
                        "in": "query"
                    },
                    {
                        "type": "string",
                        "description": "最晚的定位时间 (含), 如 2023-01-06 09:03:07",
                        "name": "endTime",
                        "in": "query"
                    },
                    {
                        "maxLength": 128,
                        "type": "string",
                        "description": "只导出这台设备的定位记录 (精确匹配), 设备名写入文件名",
                        "name": "deviceId",
                        "in": "query"
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "type": "file"
                        },
                        "headers": {
                            "Content-Disposition": {
                                "type": "string",
                                "description": "attachment; filename=location_[设备_]开始_结束.格式"
                            }
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        },
        "/record/location/get": {
            "post": {
                "description": "查询定位信息",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Record"
                ],
                "summary": "查询定位信息",
                "parameters": [
                    {
                        "description": "查询查询定位信息",
                        "name": "vo",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/dto.GetDto"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "allOf": [
                                {
                                    "$ref": "#/definitions/resp.Response"
                                },
                                {
                                    "type": "object",
                                    "properties": {
                                        "data": {
                                            "type": "array",
                                            "items": {
                                                "$ref": "#/definitions/model.LocationRecord"
                                            }
                                        }
                                    }
                                }
                            ]
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        },
        "/record/location/latest": {
            "post": {
                "description": "每台设备最新的一条定位信息 (locationTime, id 最大), 按 deviceId 排序; 给出 deviceId 时只查这台设备, 没有则为空数组; 没有设备的定位信息不在其中",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Record"
                ],
                "summary": "查询各设备最新定位",
                "parameters": [
                    {
                        "description": "设备 (可选)",
                        "name": "vo",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/dto.LatestDto"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "allOf": [
                                {
                                    "$ref": "#/definitions/resp.Response"
                                },
                                {
                                    "type": "object",
                                    "properties": {
                                        "data": {
                                            "type": "array",
                                            "items": {
                                                "$ref": "#/definitions/model.LocationRecord"
                                            }
                                        }
                                    }
                                }
                            ]
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        },
        "/record/location/post": {
            "post": {
                "description": "上报定位信息",
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "tags": [
                    "Record"
                ],
                "summary": "上报定位信息",
                "parameters": [
                    {
                        "description": "定位信息",
                        "name": "vo",
                        "in": "body",
                        "required": true,
                        "schema": {
                            "$ref": "#/definitions/model.LocationRecord"
                        }
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "allOf": [
                                {
                                    "$ref": "#/definitions/resp.Response"
                                },
                                {
                                    "type": "object",
                                    "properties": {
                                        "data": {
                                            "$ref": "#/definitions/model.LocationRecord"
                                        }
                                    }
                                }
                            ]
                        }
                    },
                    "default": {
                        "description": "",
                        "schema": {
                            "$ref": "#/definitions/errorx.CodeErrorResponse"
                        }
                    }
                }
            }
        }
    },
    "definitions": {
        "bottype.AddBotTypeDto": {
            "type": "object",
            "required": [
                "active",
                "name"
            ],
            "properties": {
                "active": {
                    "description": "是否启用",
                    "type": "boolean"
                },
                "name": {
                    "description": "名称",
                    "type": "string"
                }
            }
        },
        "dto.GetDto": {
            "type": "object",
            "properties": {
                "afterId": {
                    "description": "从这条记录之后继续 (按 locationTime, id 排序)",
                    "type": "string"
                },
                "deviceId": {
                    "description": "只查这台设备的定位信息 (精确匹配)",
                    "type": "string",
                    "maxLength": 128
                },
                "endTime": {
                    "type": "string"
                },
                "limit": {
                    "description": "最多返回的记录数",
                    "type": "integer",
                    "maximum": 10000,
                    "minimum": 1
                },
                "order": {
                    "description": "按 locationTime, id 排序的方向",
                    "type": "string",
                    "enum": [
                        "asc",
                        "desc"
                    ]
                },
                "startTime": {
                    "type": "string"
                }
            }
        },
        "dto.LatestDto": {
            "type": "object",
            "properties": {
                "deviceId": {
                    "description": "只查这台设备; 不给出时查所有设备",
                    "type": "string",
                    "maxLength": 128
                }
            }
        },
        "errorx.CodeErrorResponse": {
            "type": "object",
            "properties": {
                "code": {
                    "description": "状态码",
                    "type": "integer",
                    "example": 200
                },
                "data": {
                    "description": "数据"
                },
                "msg": {
                    "description": "信息",
                    "type": "string",
                    "example": "OK"
                }
            }
        },
        "model.BotType": {
            "type": "object",
            "properties": {
                "active": {
                    "description": "是否启用",
                    "type": "boolean"
                },
                "id": {
                    "description": "id",
                    "type": "string"
                },
                "name": {
                    "description": "名称",
                    "type": "string"
                }
            }
        },
        "model.LocationRecord": {
            "type": "object",
            "properties": {
                "accuracy": {
                    "type": "number"
                },
                "adCode": {
                    "type": "string"
                },
                "address": {
                    "type": "string"
                },
                "altitude": {
                    "type": "number"
                },
                "bearing": {
                    "type": "number"
                },
                "callbackTime": {
                    "type": "string"
                },
                "city": {
                    "type": "string"
                },
                "cityCode": {
                    "type": "string"
                },
                "country": {
                    "type": "string"
                },
                "description": {
                    "type": "string"
                },
                "deviceId": {
                    "description": "上报的设备: 1 到 128 个字符, 不含控制字符, 首尾无空白; 同一设备同一定位时间 (精确到秒) 的再次上报不再保存, 返回已保存的那条",
                    "type": "string",
                    "maxLength": 128
                },
                "district": {
                    "type": "string"
                },
                "id": {
                    "type": "string"
                },
                "latitude": {
                    "type": "number"
                },
                "locationTime": {
                    "type": "string"
                },
                "locationType": {
                    "type": "integer"
                },
                "longitude": {
                    "type": "number"
                },
                "province": {
                    "type": "string"
                },
                "speed": {
                    "type": "number"
                },
                "street": {
                    "type": "string"
                },
                "streetNumber": {
                    "type": "string"
                }
            }
        },
        "resp.Response": {
            "type": "object",
            "properties": {
                "code": {
                    "description": "状态码",
                    "type": "integer",
                    "example": 200
                },
                "data": {
                    "description": "数据"
                },
                "msg": {
                    "description": "信息",
                    "type": "string",
                    "example": "OK"
                }
            }
        }
    }
})swagdoc";

// The object is a local static, so it is built by whichever call comes first, even one made while
// other static objects are still being initialized, and the language makes that first construction
// happen once when threads race for it. A namespace-scope object would depend on the
// initialization order between source files instead. The result is a reference that is not const
// because ReadDoc and Description lock the record's mutex, and ReadDoc also rewrites the stored
// description. The object is destroyed with the other statics at process exit, so the reference
// must not be used after that.
swag::DocInfo& SwaggerInfo() {
  // The arguments go by position: version, host, base path, schemes, title, description, instance
  // name, template. All but the schemes are strings, so swapping two of them still compiles and
  // shows up only in the rendered document. With these values the version line becomes "version":
  // "1.0", the base path becomes "/", and the empty list of schemes is rendered as []. The
  // description has no tab, quote or line feed, so escaping leaves it unchanged. kDocTemplate is
  // defined above kRegistered, so it is set by the time that initializer leads here, and DocInfo
  // keeps its own copy of the text.
  static swag::DocInfo info("1.0", "", "/", {}, "orvane-middle-service API",
                            "orvane-middle-service 的 swagger", std::string(swag::kName),
                            std::string(kDocTemplate));
  // DocInfo holds a mutex and so cannot be copied; callers share the object by reference, and a
  // line feed that ReadDoc escapes in the description stays escaped for all of them.
  return info;
}

namespace {

// Registers the document when the process starts.
[[maybe_unused]] const bool kRegistered = [] {
  // The name is read from the record itself, so the registered name and InstanceName() cannot
  // differ. The address stays valid after this function returns because the object is a static,
  // not a local of the lambda. Whichever argument is evaluated first builds the object, and the
  // other call gets the same one. This runs during static initialization, so nothing that main
  // sets up may be needed here, and an exception that escapes would terminate the process. If this
  // code is linked from a static library, something must refer to its object file, or the linker
  // may leave it out together with the registration.
  swag::Register(SwaggerInfo().InstanceName(), &SwaggerInfo());
  // The value only gives the constant something to be initialized with; the call above is the
  // purpose. Nothing here reads the constant, hence the maybe_unused mark, and true does not tell
  // whether the registration took effect, since it is returned without looking at any result.
  return true;
}();

}  // namespace
}  // namespace docs
