#pragma once
// Settles ambiguous changes in two steps: a first step that is always
// taken, then one question per set of like changes, whose answer is
// carried out.
#include <string_view>
#include <vector>

#include "librarystorage/changes/RegulatedChanges.h"
#include "librarystorage/changes/ResolutionStorage.h"

namespace quillo {

enum class UserChoice : std::uint32_t {
    dismiss = 0,
    moveIntoShoeBox = 1,
    deleteDuplicate = 2,
    moveToCorrectShoeBox = 3,
    moveBackAndKeepAsDuplicate = 4,
    mergeDuplicatedEventBack = 5,
    integrateEventIntoLibrary = 6,
    integrateShoeBoxIntoLibrary = 7,
    removeFromCatalog = 8,
};
std::string_view nameOf(UserChoice choice);

enum class DismissCaption : std::uint32_t { cancel = 0, ok = 1, keep = 2, keepAsDuplicate = 3 };

// Changes of one kind found in one container.
struct AmbiguousChangeSet {
    AmbiguousKind kind = AmbiguousKind::none;
    FolderOwner targetFolder;
    std::vector<URLNode> files;
    std::vector<AmbiguousChange> changes;
};

class AmbiguousChangeDecisionMaker {
public:
    virtual ~AmbiguousChangeDecisionMaker() = default;
    // Answers `dismiss` or one of the choices (none for a notification).
    virtual UserChoice decide(const AmbiguousChangeSet& change, DismissCaption dismiss,
                              const std::vector<UserChoice>& choices) = 0;
};

// The server's: every set ends after its first step.
class DefaultDecisionMaker final : public AmbiguousChangeDecisionMaker {
public:
    UserChoice decide(const AmbiguousChangeSet&, DismissCaption, const std::vector<UserChoice>&) override
    {
        return UserChoice::dismiss;
    }
};

// Sorts the changes, groups them into sets and resolves each set; a
// failing set is logged and the next one goes on.
void resolveAmbiguousChanges(ResolutionStorage& storage, std::vector<AmbiguousChange>& changes,
                             AmbiguousChangeDecisionMaker& decider);

} // namespace quillo
