#pragma once
// Text sinks and the printf-style formatter of translated texts.
//
// The formatter understands the specifiers that translated texts use:
//   "%s"          the next argument's text form
//   "%1$s"        a positional argument (1-based); translations may reorder them
//   "%-(…%s…%)"   a list argument: every element is written with the inner
//                 format; the text after the inner "%s" separates elements
//                 and is not written after the last one
//   "%%"          a percent sign
// Plain specifiers take the arguments in order, independently of positional
// ones. Arguments that the format does not use are ignored.
#include <concepts>
#include <cstddef>
#include <ostream>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace quillo {

namespace detail {
template <class>
inline constexpr bool unsupportedSink = false;
}

// Writes UTF-8 text into a sink: anything with put(std::string_view), an
// output stream, a std::string or a growable character container.
template <class Sink>
void putText(Sink& sink, std::string_view text)
{
    if constexpr (requires { sink.put(text); })
        sink.put(text);
    else if constexpr (std::is_base_of_v<std::ostream, Sink>)
        sink.write(text.data(), static_cast<std::streamsize>(text.size()));
    else if constexpr (requires { sink.append(text.data(), text.size()); })
        sink.append(text.data(), text.size());
    else if constexpr (requires { sink.insert(sink.end(), text.begin(), text.end()); })
        sink.insert(sink.end(), text.begin(), text.end());
    else
        static_assert(detail::unsupportedSink<Sink>, "not a text sink");
}

// Any text sink seen through one function, so that writers need not be
// templates. It refers to the sink, which must outlive it.
class TextOutput {
public:
    template <class Sink>
        requires(!std::same_as<std::remove_cv_t<Sink>, TextOutput>)
    explicit TextOutput(Sink& sink)
        : m_sink(&sink), m_put([](void* s, std::string_view text) { putText(*static_cast<Sink*>(s), text); })
    {
    }

    void put(std::string_view text) const { m_put(m_sink, text); }

private:
    void* m_sink;
    void (*m_put)(void*, std::string_view);
};

// A format string that the formatter rejects, or arguments that do not fit it.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text form of one value: strings as they are, everything else as fmt
// writes it with "{}" (integers in decimal).
template <class T>
std::string toFormatText(const T& value)
{
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return std::string(std::string_view(value));
    else
        return fmt::format("{}", value);
}

// One formatter argument: a single text or a list of texts. A text argument
// made from a string refers to it; the string must outlive the argument.
class FormatArg {
public:
    FormatArg(std::string_view text) : m_text(text) {}
    FormatArg(const char* text) : m_text(text) {}
    FormatArg(const std::string& text) : m_text(text) {}

    template <class R>
        requires(std::ranges::input_range<R> && !std::is_convertible_v<const R&, std::string_view>)
    FormatArg(const R& range) : m_isList(true)
    {
        for (const auto& element : range)
            m_list.push_back(toFormatText(element));
    }

    template <class T>
        requires(!std::ranges::input_range<T> && !std::is_convertible_v<const T&, std::string_view>)
    FormatArg(const T& value) : m_owned(toFormatText(value)), m_text(m_owned)
    {
    }

    FormatArg(const FormatArg&) = delete;
    FormatArg& operator=(const FormatArg&) = delete;

    bool isList() const { return m_isList; }
    std::string_view text() const { return m_text; }
    const std::vector<std::string>& list() const { return m_list; }

private:
    std::string m_owned;
    std::string_view m_text;
    std::vector<std::string> m_list;
    bool m_isList = false;
};

// Checks the whole format against the arguments, then writes it. Throws
// FormatError before writing anything when they do not fit.
void formatInto(TextOutput out, std::string_view format, std::span<const FormatArg* const> args);

template <class Sink, class... Args>
void formatTo(Sink& sink, std::string_view format, const Args&... args)
{
    const FormatArg converted[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(std::string_view())};
    const FormatArg* pointers[sizeof...(Args) + 1];
    for (std::size_t i = 0; i < sizeof...(Args); ++i)
        pointers[i] = &converted[i];
    formatInto(TextOutput(sink), format, std::span<const FormatArg* const>(pointers, sizeof...(Args)));
}

template <class... Args>
std::string formatText(std::string_view format, const Args&... args)
{
    std::string result;
    formatTo(result, format, args...);
    return result;
}

} // namespace quillo
