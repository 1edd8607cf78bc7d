#include "base/profiling/Profile.h"

#include <fmt/format.h>

#include "core/log/Log.h"
#include "core/runtime/Monitor.h"

namespace quillo::profile {
namespace {

constexpr LogChannel logger("nurvel.utils.profile");

Monitor<Totals>& globalTotals()
{
    static auto* totals = new Monitor<Totals>(); // never destroyed: used while the process ends
    return *totals;
}

struct ThreadTotals {
    Totals totals;
    ~ThreadTotals() { profileThreadEnd(); }
};

thread_local ThreadTotals s_threadTotals;

std::string durationText(Duration d) { return fmt::format("{:.3f} ms", static_cast<double>(d.count()) / 1e6); }

std::string timeText(MonoTime t)
{
    return fmt::format("{:.6f} s", static_cast<double>(std::chrono::duration_cast<Duration>(t.time_since_epoch()).count()) / 1e9);
}

void formatScopes(const Scope* scope, std::size_t depth, std::vector<std::string>& lines)
{
    for (; scope; scope = scope->next.get()) {
        lines.push_back(fmt::format("{}{} {} (x{})", std::string(depth * 2, ' '), scope->name,
                                    durationText(scope->totalDuration), scope->callCount));
        formatScopes(scope->firstChild.get(), depth + 1, lines);
    }
}

} // namespace

std::unique_ptr<Scope> Scope::clone(Scope* newParent) const
{
    std::unique_ptr<Scope> first;
    std::unique_ptr<Scope>* link = &first;
    for (const Scope* source = this; source; source = source->next.get()) {
        auto copy = std::make_unique<Scope>();
        copy->parent = newParent;
        copy->startTime = source->startTime;
        copy->name = source->name;
        copy->totalDuration = source->totalDuration;
        copy->callCount = source->callCount;
        if (source->firstChild)
            copy->firstChild = source->firstChild->clone(copy.get());
        *link = std::move(copy);
        link = &(*link)->next;
    }
    return first;
}

CallTree CallTree::clone() const { return CallTree{thread, task, root ? root->clone() : nullptr}; }

Totals& threadTotals() { return s_threadTotals.totals; }

void profileThreadEnd()
{
    Totals& own = threadTotals();
    if (own.trees.empty())
        return;
    auto global = globalTotals().lock();
    for (CallTree& tree : own.trees)
        global->trees.push_back(std::move(tree));
    own.trees.clear();
}

void profileProcessEnd()
{
    profileThreadEnd();
    if (!globalTotals().lock()->trees.empty())
        profilePrintStats();
}

std::vector<std::string> formatProfileStats(const Totals& totals)
{
    std::vector<std::string> lines{"PROFILE STATISTICS", "=================="};
    for (const CallTree& tree : totals.trees) {
        lines.emplace_back();
        lines.push_back(fmt::format("Tree in thread \"{}\", task \"{}\" starting at {}:", tree.thread, tree.task,
                                    tree.root ? timeText(tree.root->startTime) : std::string("-")));
        formatScopes(tree.root.get(), 1, lines);
    }
    return lines;
}

void profilePrintStats()
{
    Totals copy;
    {
        auto global = globalTotals().lock();
        for (const CallTree& tree : global->trees)
            copy.trees.push_back(tree.clone());
    }
    for (const std::string& line : formatProfileStats(copy))
        logger.info("{}", line);
}

} // namespace quillo::profile
