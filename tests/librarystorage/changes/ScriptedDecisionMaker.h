#pragma once
// A decision maker for ambiguous changes that answers from a script.
#include <vector>

#include "librarystorage/changes/AmbiguousChangeResolver.h"

namespace quillo::test {

// Answers from a script and remembers every question.
class ScriptedDecisionMaker : public AmbiguousChangeDecisionMaker {
public:
    struct Question {
        AmbiguousKind kind;
        DismissCaption caption;
        std::vector<UserChoice> choices;
        std::vector<URLNode> files;
    };
    UserChoice decide(const AmbiguousChangeSet& set, DismissCaption caption,
                      const std::vector<UserChoice>& choices) override
    {
        questions.push_back({set.kind, caption, choices, set.files});
        return answer;
    }
    UserChoice answer = UserChoice::dismiss;
    std::vector<Question> questions;
};

} // namespace quillo::test
