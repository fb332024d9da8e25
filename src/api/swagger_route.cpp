#include <string>
#include <string_view>

#include "api/swagger.h"
#include "api/swagger_files.h"
#include "api/swagger_page.h"
#include "docs/security.h"
#include "docs/swag.h"

namespace route {

http::Handler NewSwaggerRoute(SwaggerOptions options) {
  std::string route_prefix = options.route_path;
  if (!route_prefix.empty() && route_prefix.back() == '*') route_prefix.pop_back();

  return [route_prefix = std::move(route_prefix),
          options = std::move(options)](http::Ctx& ctx) -> util::Error {
    const std::string_view p = ctx.Param();
    if (p.empty() || p == "/") {
      const std::string prefix =
          swagger_ui::RequestPrefix(ctx.Header("X-Forwarded-Prefix"), route_prefix);
      ctx.Status(301);
      ctx.SetHeader("Location", prefix + "index.html");
      return {};
    }
    if (p == "doc.json") {
      std::string doc;
      if (util::Error err = swag::ReadDoc(options.instance_name, &doc)) return err;
      if (options.bearer_auth) docs::AddBearerSecurity(&doc);
      ctx.Status(200);
      ctx.SetHeader("Content-Type", "application/json");
      ctx.SetBody(std::move(doc));
      return {};
    }
    if (p == "index.html") {
      const std::string prefix =
          swagger_ui::RequestPrefix(ctx.Header("X-Forwarded-Prefix"), route_prefix);
      ctx.Status(200);
      ctx.SetHeader("Content-Type", "text/html");
      ctx.SetBody(swagger_ui::RenderPage(options.title, prefix + "doc.json", options.bearer_auth));
      return {};
    }

    std::string name = "/";
    name += p;
    const swagger_ui::File* file = swagger_ui::FindFile(name);
    if (file == nullptr) {
      // No file: the answer is the router's own 404 for this request, which the global
      // error handler turns into the page-not-found envelope (no later route can match
      // under this prefix, so passing on would end the same way).
      ctx.Status(404);
      std::string message = "Cannot ";
      message += ctx.Method();
      message += ' ';
      message += ctx.Path();
      return util::Error::Status(404, std::move(message));
    }
    ctx.Status(200);
    ctx.SetHeader("Content-Type", std::string(swagger_ui::ContentTypeFor(name)));
    ctx.SetHeader("Last-Modified", swagger_ui::LastModified());
    ctx.SetHeader("Content-Length", std::to_string(file->content.size()));
    ctx.SetBody(std::string(file->content));
    return {};
  };
}

}  // namespace route
