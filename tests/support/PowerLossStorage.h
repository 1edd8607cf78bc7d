#pragma once
// The states a power loss can leave of one operation on a folder.
//
// While it records, the system calls under the folder that decide what a
// power loss keeps are seen as the process makes them (see DiskCallSpy.h):
// each file made, synced, renamed, linked, removed or cut short, each folder
// made, removed or renamed and each folder sync, with the file's content at
// that moment read back from the disk. Afterwards
// every distinct state that a power failure at any moment of the operation
// may leave is built in a scratch folder, from a snapshot taken when
// recording began, and handed to a check that reopens it. The states after
// the last step, once the operation has returned, must hold the files as
// they are on the disk then: anything else is a write the operation
// reported done that a power loss undoes (Result::lostAfterReturn).
//
// What survives, the model:
// - A file's content as of its last sync survives. What was written since
//   may be lost: the file then holds the content of its last sync (else its
//   content before the operation, else nothing), or, before a sync, a torn
//   mix: the new content up to the end of one of its changed 4 KiB pages and
//   the old after it (writes reach the disk page by page, in file order; a
//   few such cuts per sync). A file renamed since its last sync may also hold
//   its whole content of that rename.
// - A file cut short (opened with O_TRUNC, or ftruncate) and not yet synced
//   may hold its old content, what was left of it (for a rewrite: nothing),
//   a prefix of what was written next (half of a small file), or that.
// - A folder's entries (a file first seen there, a folder made in it, a
//   rename or link into it, a removal from it) as of its last sync survive.
//   Its later changes survive as a prefix, in the order they were made: any
//   number of the first ones. A rename belongs to the folder it goes into; a
//   sync of the folder it left makes it durable too. A removed file may so
//   come back whole.
// - Folders are entries of their parent like files, followed by identity: a
//   folder made and not yet synced in its parent may vanish with all it
//   holds; a removed one may come back; a renamed one keeps its entries
//   under whichever name survives.
// - File content and folder entries are independent: a rename may survive
//   while the renamed file's unsynced content is lost (what the sync before
//   a rename guards against).
// - A file is seen when it is made (O_CREAT; empty until a sync) and at its
//   first sync, rename, link or truncation. A folder the model never saw
//   made is taken to have existed.
// - Each crash point is the moment after a number of the recorded steps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support/DiskCallSpy.h"

namespace quillo::test {

class PowerLossStorage final : public DiskCallObserver {
public:
    explicit PowerLossStorage(std::filesystem::path root) : m_root(std::filesystem::weakly_canonical(root)) {}
    ~PowerLossStorage() override { stop(); }
    PowerLossStorage(const PowerLossStorage&) = delete;
    PowerLossStorage& operator=(const PowerLossStorage&) = delete;

    // Takes the snapshot and starts noting steps.
    void start()
    {
        namespace fs = std::filesystem;
        std::lock_guard lock(m_mutex);
        m_steps.clear();
        m_initialEntries.clear();
        m_initial.clear();
        m_known.clear();
        m_idOfInode.clear();
        m_names.clear();
        m_folderIds = {{"", 0}};
        m_nextFolder = 1;
        m_final.reset();
        for (auto it = fs::recursive_directory_iterator(m_root); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_symlink())
                continue;
            std::string relative = it->path().lexically_relative(m_root).string();
            if (it->is_directory()) {
                folderIdOf(relative);
            } else if (it->is_regular_file()) {
                struct stat st {};
                if (::stat(it->path().c_str(), &st) != 0)
                    throw std::runtime_error("Cannot snapshot " + it->path().string());
                std::uint64_t id = m_idOfInode[st.st_ino] = m_known.size();
                m_initialEntries[keyOf(relative)] = Entry{false, id};
                m_initial[id] = readFile(it->path().c_str());
                m_known[id] = relative;
                m_names[relative] = id;
            }
        }
        setDiskCallObserver(this);
    }
    // Stops noting steps and reads what the files are once the operation has returned.
    void stop()
    {
        setDiskCallObserver(nullptr);
        std::lock_guard lock(m_mutex);
        if (!m_final)
            m_final = readFinal();
    }

    // The steps noted so far.
    std::size_t steps() const
    {
        std::lock_guard lock(m_mutex);
        return m_steps.size();
    }
    // Lines "sync a", "rename a b", "folder sync a" for messages.
    std::string describeSteps() const
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& step : m_steps)
            text += describe(step) + "\n";
        return text;
    }

    struct Result {
        std::size_t states = 0;   // distinct states checked
        bool complete = true;     // false when the limit cut the enumeration short
        // After the last step: files a state holds otherwise than the disk did.
        std::vector<std::string> lostAfterReturn;
    };
    // Builds each distinct state in `scratch` (emptied first) and calls
    // check(scratch, description). At most maxStates states.
    Result forEachState(const std::filesystem::path& scratch,
                        const std::function<void(const std::filesystem::path&, const std::string&)>& check,
                        std::size_t maxStates = 5000) const
    {
        std::lock_guard lock(m_mutex);
        if (!m_final)
            m_final = readFinal();
        Result result;
        std::unordered_set<std::size_t> seen;
        for (std::size_t point = 0; point <= m_steps.size(); ++point) {
            Choices choices = choicesAt(point);
            std::vector<std::size_t> pick(choices.dimensions.size(), 0);
            for (;;) {
                State state = build(point, choices, pick);
                if (point == m_steps.size())
                    compareWithFinal(state, describeState(point, choices, pick), result);
                std::size_t key = hashOf(state);
                if (seen.insert(key).second) {
                    if (result.states == maxStates) {
                        result.complete = false;
                        return result;
                    }
                    ++result.states;
                    write(scratch, state);
                    check(scratch, describeState(point, choices, pick));
                }
                std::size_t d = 0;
                for (; d < pick.size(); ++d) {
                    if (++pick[d] < choices.dimensions[d])
                        break;
                    pick[d] = 0;
                }
                if (d == pick.size())
                    break;
            }
        }
        return result;
    }

    // --- DiskCallObserver ----------------------------------------------------

    void fileSynced(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        auto relative = relativeOfDescriptor(fd);
        if (!relative)
            return;
        std::string content = readFile(procPath(fd).c_str());
        std::lock_guard lock(m_mutex);
        std::uint64_t id = fileAt(st.st_ino, *relative);
        const Step* last = lastContent(id, m_steps.size());
        const bool cut = last && last->truncation;
        for (auto& torn : tornContents(latestContent(id, m_steps.size()), content, cut))
            m_steps.push_back(contentStep(id, std::move(torn), false));
        m_steps.push_back(contentStep(id, std::move(content), true));
    }
    void created(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        auto relative = relativeOfDescriptor(fd);
        if (!relative)
            return;
        std::lock_guard lock(m_mutex);
        fileAt(st.st_ino, *relative);
    }
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        struct stat st {};
        if (::lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        auto fromRelative = relativeOf(from);
        auto toRelative = relativeOf(to);
        if (!fromRelative || !toRelative)
            return;
        std::string content = readFile(to.c_str());
        std::lock_guard lock(m_mutex);
        std::uint64_t id = fileAt(st.st_ino, *fromRelative);
        if (content != latestContent(id, m_steps.size()))
            m_steps.push_back(contentStep(id, std::move(content), false));
        m_steps.push_back(entryStep(Step::Kind::rename, false, id, *fromRelative, *toRelative));
        m_known[id] = *toRelative;
        m_names.erase(*fromRelative);
        m_names[*toRelative] = id;
    }
    void linked(const std::filesystem::path& existing, const std::filesystem::path& name) override
    {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        auto existingRelative = relativeOf(existing);
        auto nameRelative = relativeOf(name);
        if (!existingRelative || !nameRelative)
            return;
        std::string content = readFile(name.c_str());
        std::lock_guard lock(m_mutex);
        std::uint64_t id = fileAt(st.st_ino, *existingRelative);
        if (content != latestContent(id, m_steps.size()))
            m_steps.push_back(contentStep(id, std::move(content), false));
        m_steps.push_back(entryStep(Step::Kind::link, false, id, *nameRelative, {}));
        m_names[*nameRelative] = id;
    }
    void removed(const std::filesystem::path& path) override
    {
        auto relative = relativeOf(path);
        if (!relative)
            return;
        std::lock_guard lock(m_mutex);
        auto found = m_names.find(*relative);
        if (found == m_names.end())
            return; // never seen: missing in every state anyway
        m_steps.push_back(entryStep(Step::Kind::remove, false, found->second, *relative, {}));
        m_names.erase(found);
    }
    void truncated(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        auto relative = relativeOfDescriptor(fd);
        if (!relative)
            return;
        std::string content = readFile(procPath(fd).c_str());
        std::lock_guard lock(m_mutex);
        std::uint64_t id = fileAt(st.st_ino, *relative);
        Step step = contentStep(id, std::move(content), false);
        step.truncation = true;
        m_steps.push_back(std::move(step));
    }
    void folderSynced(const std::filesystem::path& folder) override
    {
        auto relative = relativeOf(folder);
        if (!relative)
            return;
        std::lock_guard lock(m_mutex);
        Step step{};
        step.kind = Step::Kind::folderSync;
        step.id = folderIdOf(*relative);
        step.from = *relative;
        m_steps.push_back(std::move(step));
    }
    void folderMade(const std::filesystem::path& folder) override
    {
        auto relative = relativeOf(folder);
        if (!relative || relative->empty())
            return;
        std::lock_guard lock(m_mutex);
        const std::uint64_t id = m_nextFolder++;
        m_steps.push_back(entryStep(Step::Kind::link, true, id, *relative, {}));
        m_folderIds[*relative] = id;
    }
    void folderRemoved(const std::filesystem::path& folder) override
    {
        auto relative = relativeOf(folder);
        if (!relative || relative->empty())
            return;
        std::lock_guard lock(m_mutex);
        auto found = m_folderIds.find(*relative);
        if (found == m_folderIds.end())
            return;
        m_steps.push_back(entryStep(Step::Kind::remove, true, found->second, *relative, {}));
        m_folderIds.erase(found);
    }
    void folderRenamed(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        auto fromRelative = relativeOf(from);
        auto toRelative = relativeOf(to);
        if (!fromRelative || !toRelative || fromRelative->empty() || toRelative->empty())
            return;
        std::lock_guard lock(m_mutex);
        const std::uint64_t id = folderIdOf(*fromRelative);
        m_steps.push_back(entryStep(Step::Kind::rename, true, id, *fromRelative, *toRelative));
        // What was below the old name is below the new one now.
        m_folderIds.erase(*toRelative);
        renamePrefix(m_folderIds, *fromRelative, *toRelative);
        renamePrefix(m_names, *fromRelative, *toRelative);
        for (auto& [file, name] : m_known)
            name = movedName(name, *fromRelative, *toRelative);
    }

private:
    // A folder entry: the folder that holds it and the name in it.
    using Key = std::pair<std::uint64_t, std::string>;
    struct Entry {
        bool folder = false;
        std::uint64_t id = 0; // a file id or a folder id
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Step {
        enum class Kind { content, link, rename, remove, folderSync } kind;
        std::uint64_t id = 0;    // content: the file; entries: the file or folder; folderSync: the folder
        bool folder = false;     // entries: a folder's entry
        std::string content;     // content: the whole file
        bool durable = false;    // content: read at a sync
        bool truncation = false; // content: what a truncation left
        Key at;                  // link, remove: the entry; rename: the old one
        Key to;                  // rename: the new entry
        std::string from;        // for messages: the name (rename: old name; folderSync: the folder)
        std::string toName;      // for messages: rename's new name
    };
    // Per point: which content each file may have, and how many of each
    // folder's unsynced entry changes survive.
    struct Choices {
        std::vector<std::size_t> dimensions;
        std::vector<std::uint64_t> inodes;                 // the first dimensions
        std::vector<std::vector<std::size_t>> contents;    // per inode: candidate content steps (npos: before)
        std::vector<std::vector<std::size_t>> folderSteps; // per folder: its unsynced entry steps, in order
        std::set<std::size_t> durableEntrySteps;
    };
    // Files by relative name; folders as the name with a trailing "/".
    using State = std::map<std::string, std::string>;
    static constexpr std::size_t before = static_cast<std::size_t>(-1);
    static constexpr std::size_t pageSize = 4096;
    static constexpr std::size_t maxTornContents = 6;

    static std::string parentOf(const std::string& relative)
    {
        return std::filesystem::path(relative).parent_path().string();
    }
    static std::string nameOf(const std::string& relative)
    {
        return std::filesystem::path(relative).filename().string();
    }
    static std::string movedName(const std::string& name, const std::string& from, const std::string& to)
    {
        if (name == from)
            return to;
        if (name.size() > from.size() && name.compare(0, from.size(), from) == 0 && name[from.size()] == '/')
            return to + name.substr(from.size());
        return name;
    }
    template <class Map>
    static void renamePrefix(Map& map, const std::string& from, const std::string& to)
    {
        Map moved;
        for (auto it = map.begin(); it != map.end();) {
            std::string name = movedName(it->first, from, to);
            if (name != it->first) {
                moved[name] = it->second;
                it = map.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [name, value] : moved)
            map[name] = value;
    }

    static std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

    static std::string readFile(const char* path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("Cannot read ") + path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::optional<std::string> relativeOf(const std::filesystem::path& path) const
    {
        auto absolute = std::filesystem::weakly_canonical(path.parent_path()) / path.filename();
        auto relative = absolute.lexically_relative(m_root);
        if (relative.empty() || *relative.begin() == "..")
            return std::nullopt;
        std::string text = relative.string();
        return text == "." ? std::string() : text;
    }
    std::optional<std::string> relativeOfDescriptor(int fd) const
    {
        std::error_code error;
        std::filesystem::path path = std::filesystem::read_symlink(procPath(fd), error);
        if (error)
            return std::nullopt;
        return relativeOf(path);
    }

    // The id of the folder now at this name; one never seen made is taken to
    // have existed (with the ones above it). The caller holds the mutex.
    std::uint64_t folderIdOf(const std::string& relative)
    {
        auto found = m_folderIds.find(relative);
        if (found != m_folderIds.end())
            return found->second;
        const Key key = keyOf(relative);
        const std::uint64_t id = m_nextFolder++;
        m_folderIds[relative] = id;
        m_initialEntries[key] = Entry{true, id};
        return id;
    }
    Key keyOf(const std::string& relative) { return Key{folderIdOf(parentOf(relative)), nameOf(relative)}; }

    static Step contentStep(std::uint64_t id, std::string content, bool durable)
    {
        Step step{};
        step.kind = Step::Kind::content;
        step.id = id;
        step.content = std::move(content);
        step.durable = durable;
        return step;
    }
    Step entryStep(Step::Kind kind, bool folder, std::uint64_t id, const std::string& at, const std::string& to)
    {
        Step step{};
        step.kind = kind;
        step.folder = folder;
        step.id = id;
        step.at = keyOf(at);
        step.from = at;
        if (kind == Step::Kind::rename) {
            step.to = keyOf(to);
            step.toName = to;
        }
        return step;
    }

    // The id of the file with this inode at this name; a file first seen
    // gets a new id (a removed file's inode number may come back). The
    // caller holds the mutex.
    std::uint64_t fileAt(std::uint64_t inode, const std::string& relative)
    {
        auto found = m_idOfInode.find(inode);
        if (found != m_idOfInode.end() && m_known[found->second] == relative)
            return found->second;
        std::uint64_t id = m_known.size();
        m_idOfInode[inode] = id;
        m_known[id] = relative;
        m_names[relative] = id;
        m_steps.push_back(entryStep(Step::Kind::link, false, id, relative, {}));
        return id;
    }

    // What unsynced writes may have left when they reached the disk page by
    // page in file order: the new content up to the end of a changed page,
    // the old one after it. At most maxTornContents of them, spread evenly.
    // After a truncation a small file may hold half of what was written.
    static std::vector<std::string> tornContents(const std::string& old, const std::string& now, bool cut)
    {
        std::vector<std::size_t> changed;
        for (std::size_t page = 0; page * pageSize < std::max(old.size(), now.size()); ++page) {
            auto at = [&](const std::string& text) {
                return page * pageSize < text.size() ? text.substr(page * pageSize, pageSize) : std::string();
            };
            if (at(old) != at(now))
                changed.push_back(page);
        }
        std::vector<std::string> torn;
        if (changed.size() < 2) {
            if (cut && now.size() >= 2 && now != old)
                torn.push_back(now.substr(0, now.size() / 2) +
                               (old.size() > now.size() / 2 ? old.substr(now.size() / 2) : std::string()));
            return torn;
        }
        const std::size_t count = std::min(changed.size() - 1, maxTornContents);
        for (std::size_t n = 0; n < count; ++n) {
            std::size_t page = changed[n * (changed.size() - 1) / count];
            std::size_t end = std::min(now.size(), (page + 1) * pageSize);
            std::string content = now.substr(0, end);
            if (old.size() > end)
                content += old.substr(end);
            torn.push_back(std::move(content));
        }
        return torn;
    }

    const Step* lastContent(std::uint64_t id, std::size_t end) const
    {
        for (std::size_t i = end; i-- > 0;)
            if (m_steps[i].kind == Step::Kind::content && m_steps[i].id == id)
                return &m_steps[i];
        return nullptr;
    }

    std::string latestContent(std::uint64_t id, std::size_t end) const
    {
        if (const Step* last = lastContent(id, end))
            return last->content;
        auto found = m_initial.find(id);
        return found == m_initial.end() ? std::string() : found->second;
    }

    // The folder whose sync makes an entry step durable.
    static std::uint64_t entryFolder(const Step& step)
    {
        return step.kind == Step::Kind::rename ? step.to.first : step.at.first;
    }

    Choices choicesAt(std::size_t point) const
    {
        Choices choices;
        std::map<std::uint64_t, std::vector<std::size_t>> contents;
        std::map<std::uint64_t, std::vector<std::size_t>> folders;
        for (std::size_t i = 0; i < point; ++i) {
            const Step& step = m_steps[i];
            if (step.kind == Step::Kind::content) {
                auto& list = contents[step.id];
                if (step.durable)
                    list.clear();
                list.push_back(i);
            } else if (step.kind != Step::Kind::folderSync) {
                folders[entryFolder(step)].push_back(i);
            } else {
                // A folder sync makes the changes into it, and the renames out of it, durable.
                for (auto& [folder, list] : folders) {
                    std::vector<std::size_t> left;
                    for (std::size_t s : list) {
                        const Step& entry = m_steps[s];
                        bool out = entry.kind == Step::Kind::rename && entry.at.first == step.id;
                        if (folder == step.id || out)
                            choices.durableEntrySteps.insert(s);
                        else
                            left.push_back(s);
                    }
                    list = std::move(left);
                }
            }
        }
        for (auto& [id, list] : contents) {
            std::vector<std::size_t> candidates;
            if (!m_steps[list.front()].durable)
                candidates.push_back(before);
            candidates.insert(candidates.end(), list.begin(), list.end());
            choices.inodes.push_back(id);
            choices.dimensions.push_back(candidates.size());
            choices.contents.push_back(std::move(candidates));
        }
        for (auto& [folder, list] : folders) {
            if (list.empty())
                continue;
            choices.dimensions.push_back(list.size() + 1);
            choices.folderSteps.push_back(std::move(list));
        }
        return choices;
    }

    State build(std::size_t point, const Choices& choices, const std::vector<std::size_t>& pick) const
    {
        std::set<std::size_t> kept = choices.durableEntrySteps;
        for (std::size_t f = 0; f < choices.folderSteps.size(); ++f) {
            std::size_t count = pick[choices.inodes.size() + f];
            kept.insert(choices.folderSteps[f].begin(), choices.folderSteps[f].begin() + static_cast<long>(count));
        }
        std::map<Key, Entry> entries = m_initialEntries;
        for (std::size_t i = 0; i < point; ++i) {
            const Step& step = m_steps[i];
            if (!kept.count(i))
                continue;
            const Entry entry{step.folder, step.id};
            if (step.kind == Step::Kind::link) {
                entries[step.at] = entry;
            } else if (step.kind == Step::Kind::remove || step.kind == Step::Kind::rename) {
                auto found = entries.find(step.at);
                if (found != entries.end() && found->second == entry)
                    entries.erase(found);
                if (step.kind == Step::Kind::rename)
                    entries[step.to] = entry;
            }
        }
        std::map<std::uint64_t, std::string> content;
        for (const auto& [id, text] : m_initial)
            content[id] = text;
        for (std::size_t n = 0; n < choices.inodes.size(); ++n) {
            std::size_t chosen = choices.contents[n][pick[n]];
            if (chosen == before) {
                auto found = m_initial.find(choices.inodes[n]);
                content[choices.inodes[n]] = found == m_initial.end() ? std::string() : found->second;
            } else {
                content[choices.inodes[n]] = m_steps[chosen].content;
            }
        }
        // Only what a surviving folder holds, from the root down, is there.
        std::map<std::uint64_t, std::vector<std::pair<std::string, Entry>>> children;
        for (const auto& [key, entry] : entries)
            children[key.first].emplace_back(key.second, entry);
        State state;
        std::set<std::uint64_t> reached = {0};
        std::vector<std::pair<std::uint64_t, std::string>> pending = {{0, ""}};
        while (!pending.empty()) {
            auto [folder, path] = pending.back();
            pending.pop_back();
            for (const auto& [name, entry] : children[folder]) {
                std::string child = path.empty() ? name : path + "/" + name;
                if (!entry.folder) {
                    state[child] = content[entry.id];
                } else if (reached.insert(entry.id).second) {
                    state[child + "/"] = {};
                    pending.emplace_back(entry.id, child);
                }
            }
        }
        return state;
    }

    static std::size_t hashOf(const State& state)
    {
        std::size_t hash = 0;
        for (const auto& [name, content] : state) {
            hash = hash * 1'000'003 ^ std::hash<std::string>{}(name);
            hash = hash * 1'000'003 ^ std::hash<std::string>{}(content);
        }
        return hash;
    }

    void write(const std::filesystem::path& scratch, const State& state) const
    {
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        for (const auto& [name, content] : state) {
            if (name.back() == '/') {
                std::filesystem::create_directories(scratch / name.substr(0, name.size() - 1));
                continue;
            }
            std::filesystem::create_directories((scratch / name).parent_path());
            std::ofstream out(scratch / name, std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            if (!out)
                throw std::runtime_error("Cannot write " + (scratch / name).string());
        }
    }

    std::string describe(const Step& step) const
    {
        const char* what = step.folder ? "folder " : "";
        switch (step.kind) {
        case Step::Kind::content:
            return std::string(step.durable ? "sync " : step.truncation ? "truncation of " : "unsynced content of ") +
                   m_known.at(step.id) + " (" + std::to_string(step.content.size()) + " bytes)";
        case Step::Kind::remove:
            return std::string("remove ") + what + step.from;
        case Step::Kind::link:
            return std::string(step.folder ? "made folder " : "seen ") + step.from;
        case Step::Kind::rename:
            return std::string("rename ") + what + step.from + " " + step.toName;
        case Step::Kind::folderSync:
            return "folder sync " + (step.from.empty() ? std::string(".") : step.from);
        }
        return {};
    }

    std::string describeState(std::size_t point, const Choices& choices, const std::vector<std::size_t>& pick) const
    {
        std::string text = "crash after " + std::to_string(point) + " of " + std::to_string(m_steps.size()) + " steps";
        if (point > 0)
            text += " (last: " + describe(m_steps[point - 1]) + ")";
        text += "; content choices";
        for (std::size_t n = 0; n < choices.inodes.size(); ++n)
            text += " " + std::to_string(pick[n]);
        text += "; folder entries kept";
        for (std::size_t f = 0; f < choices.folderSteps.size(); ++f)
            text += " " + std::to_string(pick[choices.inodes.size() + f]) + "/" +
                    std::to_string(choices.folderSteps[f].size());
        return text;
    }

    // The files the model knows by name, as the disk holds them now. The
    // caller holds the mutex.
    State readFinal() const
    {
        State final;
        for (const auto& [name, id] : m_names) {
            std::error_code error;
            if (std::filesystem::is_regular_file(m_root / name, error))
                final[name] = readFile((m_root / name).c_str());
        }
        return final;
    }

    void compareWithFinal(const State& state, const std::string& description, Result& result) const
    {
        for (const auto& [name, content] : *m_final) {
            if (result.lostAfterReturn.size() >= 20)
                return;
            auto found = state.find(name);
            if (found == state.end())
                result.lostAfterReturn.push_back(name + " is missing (" + description + ")");
            else if (found->second != content)
                result.lostAfterReturn.push_back(name + " holds " + std::to_string(found->second.size()) +
                                                 " bytes other than its " + std::to_string(content.size()) +
                                                 " on the disk (" + description + ")");
        }
    }

    std::filesystem::path m_root;
    mutable std::mutex m_mutex;
    std::vector<Step> m_steps;
    std::map<Key, Entry> m_initialEntries;          // the snapshot, with folders taken to have existed
    std::map<std::uint64_t, std::string> m_initial; // the snapshot: file id to content
    std::map<std::uint64_t, std::string> m_known;   // file ids, to their latest name
    std::map<std::uint64_t, std::uint64_t> m_idOfInode;
    std::map<std::string, std::uint64_t> m_names;     // the file names now, to file ids
    std::map<std::string, std::uint64_t> m_folderIds; // the folder names now, to folder ids
    std::uint64_t m_nextFolder = 1;
    mutable std::optional<State> m_final; // the files when the operation had returned
};

// Checks that the enumeration was complete, prints the count of states and
// records it as the test's property "power_loss_states_" + key.
inline void reportPowerLossStates(const std::string& operation, const std::string& key,
                                  const PowerLossStorage::Result& result, const PowerLossStorage& storage)
{
    EXPECT_TRUE(result.complete) << operation << ": more states than the limit";
    for (const std::string& lost : result.lostAfterReturn)
        ADD_FAILURE() << operation << ": after it returned a power loss may leave " << lost << "\n"
                      << storage.describeSteps();
    std::cout << "[power loss] " << operation << ": " << result.states << " states from " << storage.steps()
              << " steps" << std::endl;
    ::testing::Test::RecordProperty("power_loss_states_" + key, static_cast<int>(result.states));
}

} // namespace quillo::test
