/*
 * Defines one caption function per built-in node, each with its translation key fixed at compile
 * time, in the table that getNodeCaption pairs with the node IDs.
 */
#include "librarybase/rules/NodeCaptions.h"

#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"

namespace quillo {

namespace {

template <FixedString Key>
std::string standardCaption()
{
    return Translation::translate<Key, "bramo-standardnode">(getLanguageLocale());
}

} // namespace

// Matched to standardNodes by position: a swapped pair still compiles but shows wrong captions,
// and a missing entry would be a null pointer.
const std::array<StandardCaptionProvider, standardNodes.size()> standardCaptionProviders = {
    &standardCaption<"ratingGroup">,  &standardCaption<"ratingNone">,   &standardCaption<"ratingOne">,
    &standardCaption<"ratingTwo">,    &standardCaption<"ratingThree">,  &standardCaption<"ratingFour">,
    &standardCaption<"ratingFive">,   &standardCaption<"labelGroup">,   &standardCaption<"labelRed">,
    &standardCaption<"labelYellow">,  &standardCaption<"labelGreen">,   &standardCaption<"labelBlue">,
    &standardCaption<"labelMagenta">, &standardCaption<"likedItems">,   &standardCaption<"hiddenItems">,
};

} // namespace quillo
