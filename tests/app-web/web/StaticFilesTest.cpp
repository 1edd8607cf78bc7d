/*
 * Serves a temporary folder tree through StaticFiles and checks which targets give a file, which
 * are not found and which are refused. fetch() turns a response or a thrown HttpStatusError into
 * the same pair of status and body, so one table can hold all outcomes. Content types and a
 * missing root folder are tested apart from that.
 */
#include <gtest/gtest.h>

#include "app-web/web/StaticFiles.h"
#include "support/TempDir.h"
#include "tests/base/net/RequestOf.h"

namespace quillo::web {
namespace {

// The status of a request, and the body of a file served.
std::pair<int, std::string> fetch(const StaticFiles& files, const std::string& target)
{
    try {
        HttpResponse response = files.serve(test::get(target));
        std::string body;
        char buffer[4096];
        // The reader gives up to 4096 bytes a call and 0 at the end, so a longer file arrives in
        // pieces. The total must equal the announced length.
        while (std::size_t got = response.bodyReader(buffer, sizeof buffer))
            body.append(buffer, got);
        EXPECT_EQ(response.bodyLength, body.size());
        return {response.status, body};
    } catch (const HttpStatusError& error) {
        return {error.status(), {}};
    }
}

TEST(StaticFiles, ServesFilesInsideTheFolderOnly)
{
    test::TempDir temp;
    // The secret lies beside the served folder, one step up from it.
    const auto root = temp.path() / "public";
    temp.write("public/index.html", "<p>hi</p>");
    temp.write("public/styles/default.css", "body{}");
    temp.write("public/odd name.js", "1");
    temp.write("secret.txt", "do not serve");
    std::filesystem::create_directories(root / "empty");
    // Links are judged by where they lead: this one and "up" leave the root and give 403, while
    // inside.css stays within it and gives 200.
    std::filesystem::create_symlink(temp.path() / "secret.txt", root / "leak.txt");
    std::filesystem::create_symlink(temp.path(), root / "up");
    std::filesystem::create_symlink(root / "styles/default.css", root / "inside.css");
    StaticFiles files(root);

    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // Escapes are decoded before the path is judged, so "%2e%2e" is refused like "..". A doubled
    // slash and a query are accepted, folders give 404, and a "." segment is refused even though
    // it stays inside.
    const Case cases[] = {
        {"/index.html", 200, "<p>hi</p>"},
        {"/styles/default.css", 200, "body{}"},
        {"/styles//default.css?v=2", 200, "body{}"},
        {"/odd%20name.js", 200, "1"},
        {"/inside.css", 200, "body{}"},
        {"/missing.css", 404, ""},
        {"/styles", 404, ""},
        {"/empty/", 404, ""},
        {"/../secret.txt", 403, ""},
        {"/styles/../../secret.txt", 403, ""},
        {"/%2e%2e/secret.txt", 403, ""},
        {"/.%2E/secret.txt", 403, ""},
        {"/styles%2F..%2F..%2Fsecret.txt", 403, ""},
        {"/..%5Csecret.txt", 403, ""},
        {"/index.html%00.css", 403, ""},
        {"/bad%zz", 403, ""},
        {"/leak.txt", 403, ""},
        {"/up/secret.txt", 403, ""},
        {"/./index.html", 403, ""},
    };
    for (const Case& c : cases) {
        auto [status, body] = fetch(files, c.target);
        // A failed check doesn't stop the loop, so the target is printed to tell the rows apart.
        EXPECT_EQ(status, c.status) << c.target;
        EXPECT_EQ(body, c.body) << c.target;
    }
}

TEST(StaticFiles, ContentTypes)
{
    // "A.PNG" shows that case is ignored; unknown and absent extensions share the fallback type.
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html; charset=UTF-8"},     {"a.css", "text/css; charset=UTF-8"},
        {"a.js", "text/javascript; charset=UTF-8"}, {"A.PNG", "image/png"},
        {"a.svg", "image/svg+xml"},                 {"favicon.ico", "image/x-icon"},
        {"a.bin", "application/octet-stream"},      {"noextension", "application/octet-stream"},
    };
    for (auto [name, type] : cases)
        EXPECT_EQ(StaticFiles::contentTypeOf(name), type) << name;
}

TEST(StaticFiles, MissingFolderIsAnError)
{
    test::TempDir temp;
    // The constructor itself must throw, before any request is made.
    EXPECT_THROW(StaticFiles(temp.path() / "absent"), std::exception);
}

} // namespace
} // namespace quillo::web
