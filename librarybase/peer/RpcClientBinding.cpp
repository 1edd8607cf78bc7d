/*
 * Holds the failure paths of callRoute, which runs both checks only after the call to the peer has
 * returned.
 */
#include "librarybase/peer/RpcClientBinding.h"

#include <stdexcept>

namespace quillo::rpc {

void refuseStreamResult() { throw std::runtime_error("Stream type results are not yet supported"); }

const RpcValue& resultOf(const RpcResult& result)
{
    if (!result)
        throw std::runtime_error("The peer's answer has no result");
    return *result;
}

} // namespace quillo::rpc
