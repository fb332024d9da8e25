// XML bodies: the child elements of the root element, read with pugixml (which expands no
// external entities and reads no DTD).
#include <fmt/format.h>
#include <pugixml.hpp>

#include "api/decode_internal.h"

namespace route::decode {

util::Error ParseXml(std::string_view body, TextFields* out) {
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text that is all white space, so such a value is read as sent.
  pugi::xml_parse_result result = doc.load_buffer(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result) {
    return util::Error::Make(fmt::format("{} at offset {}", result.description(), result.offset));
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return util::Error::Make("no root element");
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string text;
    for (pugi::xml_node part : child.children()) {
      if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) text += part.value();
    }
    out->emplace_back(child.name(), std::move(text));
  }
  return {};
}

}  // namespace route::decode
