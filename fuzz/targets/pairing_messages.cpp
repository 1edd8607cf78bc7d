// The pairing interface's JSON records, the paired-device file and the text
// form of key hashes; the first byte picks the reader. Each value read is
// written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    if (size == 0)
        return 0;
    std::string_view text = fuzz::asText(data + 1, size - 1);
    try {
        switch (data[0] % 6) {
        case 0: {
            KeyHash hash = keyHashFromString(text);
            if (keyHashFromString(keyHashToString(hash)) != hash)
                std::abort();
            return 0;
        }
        case 1: {
            PairedDevice device = pairedDeviceFromJson(text);
            if (pairedDeviceFromJson(pairedDeviceToJson(device)) != device)
                std::abort();
            return 0;
        }
        default:
            break;
        }
        auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded())
            return 0;
        switch (data[0] % 6) {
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
    return 0;
}
