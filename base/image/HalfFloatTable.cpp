/*
 * Fills the table on the first call; the function-local static makes concurrent first callers wait
 * for one initialisation, and later calls return the same pointer.
 */
#include "base/image/HalfFloatTable.h"

#include <vector>

#include "base/math/Float16.h"

namespace quillo {

const float* halfToFloatTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> values(65536);
        for (unsigned bits = 0; bits < 65536; ++bits)
            values[bits] = float16::fromBits(static_cast<std::uint16_t>(bits)).toFloat();
        return values;
    }();
    return table.data();
}

} // namespace quillo
