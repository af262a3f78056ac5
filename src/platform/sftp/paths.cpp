// Lexical cleaning of the paths that clients send.
#include <string>
#include <string_view>
#include <vector>

#include "platform/sftp/engine.h"

namespace lark::sftp {

std::string clean_request_path(std::string_view path) {
  // Every path is taken as absolute: a relative one (the empty one included)
  // is read as if it began with "/". Elements are then resolved against a
  // stack that never pops past the root.
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view element = path.substr(pos, slash - pos);
    if (element == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!element.empty() && element != ".") {
      parts.push_back(element);
    }
    pos = slash + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  out.reserve(path.size() + 1);
  for (const auto& element : parts) {
    out += '/';
    out += element;
  }
  return out;
}

}  // namespace lark::sftp
