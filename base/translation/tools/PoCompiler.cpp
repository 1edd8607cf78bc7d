// Build step: turns the PO catalogs into a C++ source file holding them as
// constant tables, with each catalog's plural rule compiled as a function.
//
//   quillo_po_compiler OUTPUT.cpp CATALOG.po...
//
// The catalogs keep the order given on the command line; untranslated entries
// (empty msgstr) are left out so that their lookups fall back.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/translation/TranslationLocales.h"
#include "base/translation/tools/PoParser.h"

namespace {

using quillo::po::PoCatalog;
using quillo::po::PoEntry;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw quillo::po::PoError("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A C++ string literal of the bytes, as a std::string_view literal.
std::string literal(std::string_view text)
{
    std::string result = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
            result += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            result += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            result += escape;
        }
    }
    result += "\"sv";
    return result;
}

std::size_t localeIndex(const std::string& language, const std::string& path)
{
    const auto it = std::find(quillo::translationLocales.begin(), quillo::translationLocales.end(), language);
    if (it == quillo::translationLocales.end())
        throw quillo::po::PoError(path + ": unknown language " + language);
    return static_cast<std::size_t>(it - quillo::translationLocales.begin());
}

void writeCatalog(std::ostream& out, std::size_t index, const PoCatalog& catalog)
{
    std::vector<const PoEntry*> entries;
    for (const PoEntry& entry : catalog.entries)
        if (quillo::po::isTranslated(entry))
            entries.push_back(&entry);

    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]->isPlural)
            continue;
        out << "constexpr std::string_view forms_" << index << '_' << i << "[] = {";
        for (const std::string& form : entries[i]->plurals)
            out << literal(form) << ", ";
        out << "};\n";
    }

    out << "std::uint64_t plural_" << index << "([[maybe_unused]] std::int64_t n)\n{\n"
        << "    return static_cast<std::uint64_t>(" << catalog.pluralExpression << ");\n}\n";

    if (entries.empty())
        return;
    out << "constexpr TranslationPair catalog_" << index << "[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PoEntry& entry = *entries[i];
        out << "    {{" << literal(entry.id) << ", " << literal(entry.context) << ", " << literal(entry.idPlural) << "}, ";
        if (entry.isPlural)
            out << "{\"\"sv, forms_" << index << '_' << i << "}},\n";
        else
            out << "{" << literal(entry.str) << ", {}}},\n";
    }
    out << "};\n\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: quillo_po_compiler OUTPUT.cpp CATALOG.po...\n";
        return 2;
    }
    try {
        std::vector<PoCatalog> catalogs;
        std::vector<std::size_t> locales;
        for (int i = 2; i < argc; ++i) {
            try {
                catalogs.push_back(quillo::po::parsePoCatalog(readFile(argv[i])));
            } catch (const quillo::po::PoError& e) {
                throw quillo::po::PoError(std::string(argv[i]) + ": " + e.what());
            }
            locales.push_back(localeIndex(catalogs.back().language, argv[i]));
        }

        std::ostringstream out;
        out << "// Generated from the PO catalogs by quillo_po_compiler; do not edit.\n"
               "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
               "#include \"base/translation/TranslationTypes.h\"\n\n"
               "namespace quillo::detail {\n\nnamespace {\n\nusing namespace std::literals;\n\n";
        for (std::size_t i = 0; i < catalogs.size(); ++i)
            writeCatalog(out, i, catalogs[i]);
        out << "constexpr TranslationModule modules[] = {\n";
        for (std::size_t i = 0; i < catalogs.size(); ++i) {
            const bool empty = std::none_of(catalogs[i].entries.begin(), catalogs[i].entries.end(),
                                            [](const PoEntry& e) { return quillo::po::isTranslated(e); });
            out << "    {" << locales[i] << ", " << literal(catalogs[i].pluralCount) << ", "
                << literal(catalogs[i].pluralExpression) << ", &plural_" << i << ", "
                << (empty ? std::string("{}") : "catalog_" + std::to_string(i)) << "},\n";
        }
        if (catalogs.empty())
            out << "    {},\n";
        out << "};\n\n} // namespace\n\n"
               "std::span<const TranslationModule> compiledTranslationModules()\n{\n"
            << (catalogs.empty() ? "    return {};\n" : "    return modules;\n")
            << "}\n\n} // namespace quillo::detail\n";

        std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush())
            throw quillo::po::PoError(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "quillo_po_compiler: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
