#pragma once
// The content of a revision file: a 4-byte magic ("BS02" for a full
// revision, "BD02" for a diff) followed by one BSON document. Files that
// begin with "BS01" or "BD01" are of an earlier format, recognised but
// never read. Readers copy what they keep: nothing refers to the input
// after they return.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

class AutoYielder;

using RevisionFileContent = std::variant<LibraryRevision, RevisionDiff>;

bool isLegacyRevisionData(std::span<const std::uint8_t> data);

// The whole file: the magic, then the document. The revision is written
// as it is: nothing is sorted, hashed or checked.
std::string serializeRevisionFile(const LibraryRevision& revision);
std::string serializeRevisionFile(const RevisionDiff& diff);

// Fill `destination` from a "BS02" or "BD02" file; keys the record lacks
// leave its fields as they were. With infoOnly the nodes are skipped. The
// full-revision reader passes the yielder's checkpoint after every node
// when one is given. Throws on malformed input with a plain message.
void deserializeRevisionFile(std::span<const std::uint8_t> input, LibraryRevision& destination, bool infoOnly,
                             AutoYielder* yielder = nullptr);
void deserializeRevisionFile(std::span<const std::uint8_t> input, RevisionDiff& destination, bool infoOnly);

// Reads whichever record the magic names into a fresh record. Any other
// magic (legacy ones included) fails with "Invalid revision magic value: "
// and the first bytes in hexadecimal.
RevisionFileContent readRevisionFile(std::span<const std::uint8_t> input, bool infoOnly,
                                     AutoYielder* yielder = nullptr);

} // namespace quillo
