#pragma once
// An XMP handler whose callback reads every value it is given, as the file
// information of a picture does: the values by key, and the failures.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/metadata/XMPMetadataHandler.h"

namespace quillo::test {

struct EveryXMPValue {
    std::map<std::string, XMPValue> values;
    std::vector<std::string> failures; // "key: message"
    XMPMetadataHandler handler{[this](bool, std::string_view key, const XMPLazyValue& value) {
        try {
            values.insert_or_assign(std::string(key), value.get());
        } catch (const std::exception& error) {
            failures.push_back(std::string(key) + ": " + error.what());
        }
        return true;
    }};
};

} // namespace quillo::test
