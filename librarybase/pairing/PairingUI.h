#pragma once
// What the pairing protocol asks of the person in front of this device.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "librarybase/pairing/DeviceRecords.h"

namespace quillo {

using PairingID = std::array<std::uint8_t, 32>;

// Thrown by showPairingRequest when the person has too many questions
// waiting to be asked another: no answer, and nothing held against the asker.
class PairingQuestionsFullError : public std::runtime_error {
public:
    PairingQuestionsFullError() : std::runtime_error("Too many questions wait for an answer") {}
};

class PairingUI {
public:
    virtual ~PairingUI() = default;
    // Asked while a peer's request waits; blocks the calling task. An
    // interruption counts as a "no"; a full queue of questions throws
    // PairingQuestionsFullError.
    virtual bool showPairingRequest(const PairingID& pairingID, const HostInfo& peer, const KeyHash& keyHash) = 0;
    // Shows the code after an acceptance, in a task of its own; returns when
    // the prompt goes (a Decline while the pairing is pending cancels it).
    virtual void showPairingCode(const std::string& code, const PairingID& pairingID, const HostInfo& peer) = 0;
    virtual void cancelPairing(const PairingID& pairingID) = 0;
    virtual void finishPairing(const PairingID& pairingID) = 0;
};

} // namespace quillo
