/*
 * Turns a method name with JSON arguments into a typed call on a BramoAPI. callPeerMethod looks
 * the name up in a table; the entry found there converts the arguments it needs, makes the call
 * and converts the result back to JSON. Supporting another method means adding a table entry.
 */
#include "PeerCall.h"

#include <functional>
#include <map>
#include <stdexcept>

#include "librarybase/peer/BramoAPI.h"
#include "librarybase/peer/PeerValues.h"

namespace quillo {
namespace {

template <class T>
T argument(const nlohmann::json& args, const char* name)
{
    auto found = args.find(name);
    // Only an absent key is reported here. A key with a null value counts as present and goes on
    // to the conversion.
    if (found == args.end())
        throw std::runtime_error(std::string("Missing argument ") + name);
    return peerValueFromJsonValue<T>(*found);
}

template <class T>
nlohmann::json form(const T& value)
{
    // The value is written as JSON text and parsed again, because the callers need a json value
    // that they can nest in a larger reply.
    return nlohmann::json::parse(peerValueToJson(value));
}

NodeID instanceArgument(const nlohmann::json& args) { return argument<NodeID>(args, "library_instance"); }

using Method = std::function<nlohmann::json(BramoAPI&, const nlohmann::json&)>;

const std::map<std::string, Method, std::less<>>& methods()
{
    // Built on the first call and shared by later ones. The less<> comparator lets a lookup use
    // other string types without making a std::string.
    static const std::map<std::string, Method, std::less<>> table{
        {"get", [](BramoAPI& api, const nlohmann::json&) { return form(api.get()); }},
        {"status", [](BramoAPI& api, const nlohmann::json&) { return form(api.status({})); }},
        {"libraries.id",
         [](BramoAPI& api, const nlohmann::json& args) { return form(api.libraries()[instanceArgument(args)].id()); }},
        {"libraries.getInstanceStatus",
         [](BramoAPI& api, const nlohmann::json&) { return form(api.libraries().api().getInstanceStatus({})); }},
        {"libraries.getName",
         [](BramoAPI& api, const nlohmann::json& args) { return form(api.libraries()[instanceArgument(args)].getName()); }},
        {"libraries.collectInformation",
         [](BramoAPI& api, const nlohmann::json& args) {
             return form(api.libraries()[instanceArgument(args)].collectInformation());
         }},
        {"libraries.revisions.getHead",
         [](BramoAPI& api, const nlohmann::json& args) {
             return form(api.libraries()[instanceArgument(args)].revisions().getHead());
         }},
        {"libraries.revisions.getAll",
         [](BramoAPI& api, const nlohmann::json& args) {
             return form(api.libraries()[instanceArgument(args)].revisions().getAll());
         }},
        {"libraries.revisions.get",
         [](BramoAPI& api, const nlohmann::json& args) {
             // Converted before the instance, so when both arguments are absent the error names
             // "revision".
             const RevisionID revision = argument<RevisionID>(args, "revision");
             return form(api.libraries()[instanceArgument(args)].revisions()[revision].get());
         }},
        {"libraries.revisions.getInfo",
         [](BramoAPI& api, const nlohmann::json& args) {
             const RevisionID revision = argument<RevisionID>(args, "revision");
             return form(api.libraries()[instanceArgument(args)].revisions()[revision].getInfo());
         }},
    };
    return table;
}

} // namespace

nlohmann::json callPeerMethod(BramoAPI& api, const std::string& method, const nlohmann::json& args)
{
    auto found = methods().find(method);
    if (found == methods().end())
        throw std::runtime_error("Unknown method " + method);
    // Null arguments become an empty object, so "get" works without them, and "libraries.id"
    // reports library_instance as missing.
    return found->second(api, args.is_null() ? nlohmann::json::object() : args);
}

} // namespace quillo
