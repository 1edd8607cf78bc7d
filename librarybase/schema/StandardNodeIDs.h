#pragma once
// The fixed identities of the fifteen built-in organisation nodes: the
// rating and label groups with their saved searches and the liked-items
// and hidden-items collections. They are the same in every library on
// every device, so catalogs completed independently agree on them. The
// member names double as the translation keys of the nodes' captions.
#include <array>
#include <cstdint>
#include <string_view>

#include "librarybase/node/NodeID.h"
#include "librarybase/node/NodeTypes.h"

namespace quillo {

namespace schema_detail {
// The NodeID of 32 hexadecimal digits, byte 0 first.
consteval NodeID nodeIDFromHex(std::string_view hex)
{
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        throw "not a hexadecimal digit";
    };
    if (hex.size() != 32)
        throw "a NodeID has 32 hexadecimal digits";
    ULID ulid;
    for (std::size_t i = 0; i < 16; ++i)
        ulid.data[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
    return NodeID(ulid);
}
} // namespace schema_detail

struct StandardNodeIDs {
    static constexpr NodeID ratingGroup = schema_detail::nodeIDFromHex("000000000020937af512c5be2f4b90fa");
    static constexpr NodeID ratingNone = schema_detail::nodeIDFromHex("000000000020937af512c5be2f4b90f7");
    static constexpr NodeID ratingOne = schema_detail::nodeIDFromHex("0000000000215988de75561c8476795b");
    static constexpr NodeID ratingTwo = schema_detail::nodeIDFromHex("000000000022265d03187b0b1d37b5b8");
    static constexpr NodeID ratingThree = schema_detail::nodeIDFromHex("0000000000239d83824a104cbdc16a01");
    static constexpr NodeID ratingFour = schema_detail::nodeIDFromHex("000000000024b3754125c48b8a062c9b");
    static constexpr NodeID ratingFive = schema_detail::nodeIDFromHex("0000000000255af3b20ec05b5ec7eb5d");
    static constexpr NodeID labelGroup = schema_detail::nodeIDFromHex("00000000002a837816ac0f547e0cbb92");
    static constexpr NodeID labelRed = schema_detail::nodeIDFromHex("00000000002a837816ac0f547e0cbb93");
    static constexpr NodeID labelYellow = schema_detail::nodeIDFromHex("00000000002bcdbbc06190038f052b8f");
    static constexpr NodeID labelGreen = schema_detail::nodeIDFromHex("00000000002c2dbf873610ef5b065646");
    static constexpr NodeID labelBlue = schema_detail::nodeIDFromHex("00000000002db30f6b57fe545d3d4fb4");
    static constexpr NodeID labelMagenta = schema_detail::nodeIDFromHex("00000000002eff4fa68ef3fd29e1ccb2");
    static constexpr NodeID likedItems = schema_detail::nodeIDFromHex("000000000040d3940cb38ec99e80fa3b");
    static constexpr NodeID hiddenItems = schema_detail::nodeIDFromHex("0000000000412fe8c79cacdcc52c60f5");
};

// One built-in node: its member name, identity and node type.
struct StandardNode {
    std::string_view name;
    NodeID id;
    NodeType type;
};

// The fifteen built-in nodes in member order.
inline constexpr std::array<StandardNode, 15> standardNodes = {{
    {"ratingGroup", StandardNodeIDs::ratingGroup, NodeType::group},
    {"ratingNone", StandardNodeIDs::ratingNone, NodeType::searchResult},
    {"ratingOne", StandardNodeIDs::ratingOne, NodeType::searchResult},
    {"ratingTwo", StandardNodeIDs::ratingTwo, NodeType::searchResult},
    {"ratingThree", StandardNodeIDs::ratingThree, NodeType::searchResult},
    {"ratingFour", StandardNodeIDs::ratingFour, NodeType::searchResult},
    {"ratingFive", StandardNodeIDs::ratingFive, NodeType::searchResult},
    {"labelGroup", StandardNodeIDs::labelGroup, NodeType::group},
    {"labelRed", StandardNodeIDs::labelRed, NodeType::searchResult},
    {"labelYellow", StandardNodeIDs::labelYellow, NodeType::searchResult},
    {"labelGreen", StandardNodeIDs::labelGreen, NodeType::searchResult},
    {"labelBlue", StandardNodeIDs::labelBlue, NodeType::searchResult},
    {"labelMagenta", StandardNodeIDs::labelMagenta, NodeType::searchResult},
    {"likedItems", StandardNodeIDs::likedItems, NodeType::collection},
    {"hiddenItems", StandardNodeIDs::hiddenItems, NodeType::collection},
}};

} // namespace quillo
