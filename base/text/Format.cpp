#include "base/text/Format.h"

#include <optional>

namespace quillo {

namespace {

// The inner format of a list specifier: each element is written as
// prefix + element, and the separator goes between elements.
struct ListFormat {
    std::string_view prefix;
    std::string_view separator;
};

// Removes the "%%" escapes of a piece of literal format text.
void putLiteral(const TextOutput* out, std::string_view text)
{
    if (!out)
        return;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out->put(text.substr(start, i + 1 - start));
            ++i; // skip the second '%'
            start = i + 1;
        }
    }
    if (start < text.size())
        out->put(text.substr(start));
}

// Splits the inner text of "%-(…%)" around its single "%s".
ListFormat parseListFormat(std::string_view inner)
{
    std::optional<std::size_t> placeholder;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '%')
            continue;
        if (i + 1 < inner.size() && inner[i + 1] == '%') {
            ++i;
        } else if (i + 1 < inner.size() && inner[i + 1] == 's' && !placeholder) {
            placeholder = i;
            ++i;
        } else {
            throw FormatError("A list format must contain exactly one %s and no other specifier");
        }
    }
    if (!placeholder)
        throw FormatError("A list format must contain exactly one %s and no other specifier");
    return {inner.substr(0, *placeholder), inner.substr(*placeholder + 2)};
}

class FormatWalker {
public:
    FormatWalker(std::string_view format, std::span<const FormatArg* const> args) : m_format(format), m_args(args) {}

    // Walks the whole format; writes only when given an output.
    void run(const TextOutput* out)
    {
        m_next = 0;
        std::size_t literalStart = 0;
        std::size_t i = 0;
        while (i < m_format.size()) {
            if (m_format[i] != '%') {
                ++i;
                continue;
            }
            if (i + 1 < m_format.size() && m_format[i + 1] == '%') {
                i += 2;
                continue;
            }
            putLiteral(out, m_format.substr(literalStart, i - literalStart));
            i = specifier(i, out);
            literalStart = i;
        }
        putLiteral(out, m_format.substr(literalStart));
    }

private:
    // Handles the specifier starting at the '%' at `pos`; returns the position after it.
    std::size_t specifier(std::size_t pos, const TextOutput* out)
    {
        std::size_t i = pos + 1;
        if (i >= m_format.size())
            throw FormatError("Incomplete format specifier at the end of the format string");

        std::optional<std::size_t> position;
        if (m_format[i] >= '0' && m_format[i] <= '9') {
            std::size_t digitsEnd = i;
            std::size_t value = 0;
            while (digitsEnd < m_format.size() && m_format[digitsEnd] >= '0' && m_format[digitsEnd] <= '9') {
                if (value < 1000000)
                    value = value * 10 + static_cast<std::size_t>(m_format[digitsEnd] - '0');
                ++digitsEnd;
            }
            if (digitsEnd >= m_format.size() || m_format[digitsEnd] != '$')
                throw FormatError(fmt::format("Unknown format specifier '{}'", m_format.substr(pos, digitsEnd + 1 - pos)));
            if (value == 0 || value > m_args.size())
                throw FormatError(fmt::format("Positional format argument {} out of range; {} given", value, m_args.size()));
            position = value - 1;
            i = digitsEnd + 1;
            if (i >= m_format.size())
                throw FormatError("Incomplete format specifier at the end of the format string");
        }

        if (m_format[i] == 's') {
            const FormatArg& arg = argument(position);
            if (arg.isList())
                throw FormatError(fmt::format("Format argument {} is a list; it needs a list specifier", index(position) + 1));
            if (out)
                out->put(arg.text());
            advance(position);
            return i + 1;
        }

        if (m_format[i] == '-' && i + 1 < m_format.size() && m_format[i + 1] == '(') {
            const std::size_t innerStart = i + 2;
            const std::size_t innerEnd = findListEnd(innerStart);
            const ListFormat list = parseListFormat(m_format.substr(innerStart, innerEnd - innerStart));
            const FormatArg& arg = argument(position);
            if (!arg.isList())
                throw FormatError(fmt::format("Format argument {} is not a list", index(position) + 1));
            if (out) {
                bool first = true;
                for (const std::string& element : arg.list()) {
                    if (!first)
                        putLiteral(out, list.separator);
                    first = false;
                    putLiteral(out, list.prefix);
                    out->put(element);
                }
            }
            advance(position);
            return innerEnd + 2;
        }

        const std::size_t length = m_format[i] == '-' ? 2 : 1;
        throw FormatError(fmt::format("Unknown format specifier '{}'", m_format.substr(pos, i + length - pos)));
    }

    // Position of the "%)" that closes a list starting at `start`.
    std::size_t findListEnd(std::size_t start) const
    {
        for (std::size_t i = start; i + 1 < m_format.size(); ++i) {
            if (m_format[i] != '%')
                continue;
            if (m_format[i + 1] == ')')
                return i;
            ++i; // "%%", "%s" and the like belong to the inner format
        }
        throw FormatError("Unterminated list format specifier '%-('");
    }

    std::size_t index(std::optional<std::size_t> position) const { return position ? *position : m_next; }

    const FormatArg& argument(std::optional<std::size_t> position) const
    {
        const std::size_t i = index(position);
        if (i >= m_args.size())
            throw FormatError(fmt::format("Missing argument for format specifier {}; {} given", i + 1, m_args.size()));
        return *m_args[i];
    }

    void advance(std::optional<std::size_t> position)
    {
        if (!position)
            ++m_next;
    }

    std::string_view m_format;
    std::span<const FormatArg* const> m_args;
    std::size_t m_next = 0;
};

} // namespace

void formatInto(TextOutput out, std::string_view format, std::span<const FormatArg* const> args)
{
    FormatWalker walker(format, args);
    walker.run(nullptr);
    walker.run(&out);
}

} // namespace quillo
