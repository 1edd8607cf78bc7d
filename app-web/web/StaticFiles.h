#pragma once
// Serves the files of one folder for GET requests of every path no other
// route takes. Only regular files inside the folder are served: ".." and
// encoded separators are refused (403), and so is a symbolic link that leads
// out of the folder; a missing file or a folder is not found (404).
#include <filesystem>
#include <string_view>

#include "base/net/Http.h"

namespace quillo {
class HttpRouter;
}

namespace quillo::web {

class StaticFiles {
public:
    // Throws when the folder does not exist.
    explicit StaticFiles(const std::filesystem::path& root);

    HttpResponse serve(const HttpRequest& request) const;
    // A catch-all GET route for the folder.
    void addRoute(HttpRouter& router) const;

    const std::filesystem::path& root() const { return m_root; }

    // By file extension: html, css, js, png, svg, ico; others as bytes.
    static std::string_view contentTypeOf(const std::filesystem::path& file);

private:
    std::filesystem::path m_root;
};

} // namespace quillo::web
