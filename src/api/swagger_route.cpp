/*
 * Builds the handler behind the API document's wildcard route, which chooses its answer by the
 * wildcard part of the path. An empty part redirects to the page, two names are generated per
 * request, and anything else goes to the embedded files. The generated names are tested first, so
 * they win over embedded files of the same name.
 */
#include <string>
#include <string_view>

#include "api/swagger.h"
#include "api/swagger_files.h"
#include "api/swagger_page.h"
#include "assets/page_text.h"
#include "docs/security.h"
#include "docs/swag.h"

namespace route {

http::Handler NewSwaggerRoute(SwaggerOptions options) {
  std::string route_prefix = options.route_path;
  if (!route_prefix.empty() && route_prefix.back() == '*') route_prefix.pop_back();

  // The handler owns its copies, since it outlives this call.
  return [route_prefix = std::move(route_prefix),
          options = std::move(options)](http::Ctx& ctx) -> util::Error {
    const std::string_view p = ctx.Param();
    if (p.empty() || p == "/") {
      // The query goes along: an access_token in it is what the page passes on.
      ctx.Status(301);
      ctx.SetHeader("Location", assets::PageLocation(ctx.Header("X-Forwarded-Prefix"), route_prefix,
                                                     ctx.RawQuery()));
      return {};
    }
    if (p == "doc.json") {
      std::string doc;
      // A failed read returns before status or body are set.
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
      // The URL includes the forwarded prefix, so the page finds the document behind a proxy that
      // adds a path.
      ctx.SetBody(swagger_ui::RenderPage(options.title, prefix + "doc.json", options.bearer_auth));
      return {};
    }

    return assets::ServeFile(ctx, swagger_ui::Files(), p);
  };
}

}  // namespace route
