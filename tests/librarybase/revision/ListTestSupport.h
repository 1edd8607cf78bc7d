#pragma once
// Edit scripts over letters for the list tests: "ABC" is the string list
// [A B C], and a script reads like "=A -B +C =#3" (match, remove, insert,
// a count-only match).
#include <string>
#include <vector>

#include "librarybase/revision/Change.h"

namespace quillo::test {

inline std::vector<Text> letters(std::string_view text)
{
    std::vector<Text> out;
    for (char c : text)
        out.emplace_back(c == '_' ? std::string_view() : std::string_view(&c, 1));
    return out;
}

inline std::string lettersOf(const std::vector<Text>& items)
{
    std::string out;
    for (const Text& item : items)
        out += item.empty() ? std::string("_") : item.str();
    return out;
}

// Runs separated by blanks: a sign (= match, - remove, + insert) then letters
// ("_" is the wildcard) or "#count".
inline ChangeList<Text> script(std::string_view text)
{
    ChangeList<Text> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view run = text.substr(pos, end - pos);
        pos = end + 1;
        if (run.empty())
            continue;
        const ChangeKind kind = run[0] == '=' ? ChangeKind::match : run[0] == '-' ? ChangeKind::remove : ChangeKind::insert;
        if (run.size() > 1 && run[1] == '#')
            out.push_back(Change<Text>::withLength(kind, std::stoll(std::string(run.substr(2)))));
        else
            out.push_back(Change<Text>::withItems(kind, letters(run.substr(1))));
    }
    return out;
}

inline std::string scriptText(const ChangeList<Text>& changes)
{
    std::string out;
    for (const Change<Text>& change : changes) {
        if (!out.empty())
            out += ' ';
        out += change.kind() == ChangeKind::match ? '=' : change.kind() == ChangeKind::remove ? '-' : '+';
        if (!change.hasItems() && change.length() > 0) {
            out += '#';
            out += std::to_string(change.length());
        } else {
            out += lettersOf(std::vector<Text>(change.items().begin(), change.items().end()));
        }
    }
    return out;
}

} // namespace quillo::test
