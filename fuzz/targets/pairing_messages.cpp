// The pairing interface's JSON records, the paired-device file and the text
// form of key hashes; the first byte picks the reader. Records are read on
// a task's stack (512 KiB) after the nesting check their readers make, so
// that a recursion is a crash. Each value read is written and read back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "core/json/JsonNesting.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingStore.h"
#include "support/FuzzSupport.h"

namespace {

template <class Read, class Write>
void roundTrip(const nlohmann::json& json, Read read, Write write)
{
    auto value = read(json);
    auto again = read(write(value));
    if (write(again) != write(value))
        std::abort();
}

void readOnce(std::uint8_t pick, std::string_view text)
{
    using namespace quillo;
    try {
        switch (pick % 6) {
        case 0: {
            KeyHash hash = keyHashFromString(text);
            if (keyHashFromString(keyHashToString(hash)) != hash)
                std::abort();
            return;
        }
        case 1: {
            PairedDevice device = pairedDeviceFromJson(text);
            if (pairedDeviceFromJson(pairedDeviceToJson(device)) != device)
                std::abort();
            return;
        }
        default:
            break;
        }
        checkJsonTextNesting(text);
        auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded())
            return;
        switch (pick % 6) {
        case 2:
            roundTrip(json, hostInfoFromJson, hostInfoToJson);
            break;
        case 3:
            roundTrip(json, pairingStartFromJson, pairingStartToJson);
            break;
        case 4:
            roundTrip(json, pairingShareFromJson, pairingShareToJson);
            break;
        default:
            roundTrip(json, deviceStatusFromJson, deviceStatusToJson);
            break;
        }
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    if (size == 0)
        return 0;
    fuzz::runInLoop([&] { readOnce(data[0], fuzz::asText(data + 1, size - 1)); });
    return 0;
}
