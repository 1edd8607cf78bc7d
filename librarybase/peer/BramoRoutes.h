/*
 * Ties the operations of the root, library, revision and file interfaces to HTTP, as one constant
 * tuple of routes per interface. Each route gives a name, a verb, a path below the base path, the
 * reply forms, the role a caller needs and a dotted name, followed by the member function and one
 * descriptor per argument. The descriptors stand in the order of the function's parameters, so a
 * change to a signature in the interface headers has to be followed here. GET routes take their
 * named arguments from the query, POST routes from the body.
 */
#pragma once
// The wire description of the root, library and revision interfaces.
// Paths lie below "/" (root), "/libraries/" and "/libraries/revisions/".
#include <tuple>

#include "librarybase/peer/BramoAPI.h"
#include "librarybase/peer/RouteTable.h"

namespace quillo {

// The base paths end in "/" and the route paths do not start with one, so "/libraries/" and "name"
// meet as "/libraries/name".
inline constexpr std::string_view bramoBasePath = "/";
inline constexpr std::string_view libraryBasePath = "/libraries/";
inline constexpr std::string_view revisionBasePath = "/libraries/revisions/";

// Both operations are open to callers without any identity (PeerRole::none), so that an unpaired
// device can ask for its status. The accessors of the sub-interfaces and authenticate have no
// route.
inline const auto bramoRoutes = std::make_tuple(
    route({"get", RouteVerb::get, "get", ReplyForms::json, PeerRole::none, "get"}, &BramoAPI::get),
    route({"status", RouteVerb::post, "status", ReplyForms::json, PeerRole::none, "status"}, &BramoAPI::status,
          authParam()));

// Routes with PeerRole::member all carry library_instance, the instance that membership is checked
// against. Those with PeerRole::peer need only an authenticated host, so a caller that is not yet
// a member can be invited, ask for a clone or accept; requestReauthorization is among them
// although it names an instance. authParam() fills the BramoAPIAuthInfo parameter, which is no
// named argument of the request. A default is written as JSON text, hence the inner quotes around
// default_ for access_mode in getFileData.
inline const auto libraryRoutes = std::make_tuple(
    route({"id", RouteVerb::get, "id", ReplyForms::json, PeerRole::member, "libraries.id"}, &BramoLibraryAPI::id,
          query("library_instance")),
    route({"getInstanceStatus", RouteVerb::get, "instance_status", ReplyForms::json, PeerRole::peer,
           "libraries.getInstanceStatus"},
          &BramoLibraryAPI::getInstanceStatus, authParam()),
    route({"getName", RouteVerb::get, "name", ReplyForms::json, PeerRole::member, "libraries.getName"},
          &BramoLibraryAPI::getName, query("library_instance")),
    route({"collectInformation", RouteVerb::get, "collect_information", ReplyForms::json, PeerRole::member,
           "libraries.collectInformation"},
          &BramoLibraryAPI::collectInformation, query("library_instance")),
    route({"getFileInformation", RouteVerb::get, "file_information", ReplyForms::bsonThenJson, PeerRole::member,
           "libraries.getFileInformation"},
          &BramoLibraryAPI::getFileInformation, query("library_instance"), query("file_hash"),
          query("desired_thumbnail_resolution"), query("access_mode"), query("load_full_metadata")),
    route({"getFileData", RouteVerb::get, "file_data", ReplyForms::json, PeerRole::member, "libraries.getFileData"},
          &BramoLibraryAPI::getFileData, query("library_instance"), query("file_hash"),
          query("access_mode", "\"default_\"")),
    route({"getFileStorageState", RouteVerb::get, "file_storage_state", ReplyForms::json, PeerRole::member,
           "libraries.getFileStorageState"},
          &BramoLibraryAPI::getFileStorageState, query("library_instance"), query("file_hashes")),
    route({"invite", RouteVerb::post, "invite", ReplyForms::json, PeerRole::peer, "libraries.invite"},
          &BramoLibraryAPI::invite, body("source_instance"), body("library_name"), authParam()),
    route({"requestClone", RouteVerb::post, "request_clone", ReplyForms::json, PeerRole::peer,
           "libraries.requestClone"},
          &BramoLibraryAPI::requestClone, authParam()),
    route({"requestReauthorization", RouteVerb::post, "request_reauthorization", ReplyForms::json, PeerRole::peer,
           "libraries.requestReauthorization"},
          &BramoLibraryAPI::requestReauthorization, body("library_instance"), body("unauthorized_instance"),
          authParam()),
    route({"acceptInvitation", RouteVerb::post, "accept_invitation", ReplyForms::json, PeerRole::peer,
           "libraries.acceptInvitation"},
          &BramoLibraryAPI::acceptInvitation, body("source_instance"), authParam()),
    route({"dismissInvitation", RouteVerb::post, "dismiss_invitation", ReplyForms::json, PeerRole::peer,
           "libraries.dismissInvitation"},
          &BramoLibraryAPI::dismissInvitation, body("source_instance"), authParam()));

// The empty path of "get" puts it at the base path itself, "/libraries/revisions/". The routes
// marked bsonThenJson, here and in libraryRoutes, return LibraryRevision, RevisionDiff or
// FileInformation, the three types that PeerBodies.cpp writes in both forms.
inline const auto revisionRoutes = std::make_tuple(
    route({"get", RouteVerb::get, "", ReplyForms::bsonThenJson, PeerRole::member, "libraries.revisions.get"},
          &BramoRevisionAPI::get, query("library_instance"), query("revision")),
    route({"getAll", RouteVerb::get, "all", ReplyForms::json, PeerRole::member, "libraries.revisions.getAll"},
          &BramoRevisionAPI::getAll, query("library_instance")),
    route({"getHead", RouteVerb::get, "head", ReplyForms::json, PeerRole::member, "libraries.revisions.getHead"},
          &BramoRevisionAPI::getHead, query("library_instance")),
    route({"getInfo", RouteVerb::get, "info", ReplyForms::json, PeerRole::member, "libraries.revisions.getInfo"},
          &BramoRevisionAPI::getInfo, query("library_instance"), query("revision")),
    route({"diffWithBase", RouteVerb::post, "diff_with_base", ReplyForms::bsonThenJson, PeerRole::member,
           "libraries.revisions.diffWithBase"},
          &BramoRevisionAPI::diffWithBase, body("library_instance"), body("revision"), body("base_revision")),
    route({"countFileSizes", RouteVerb::post, "count_file_sizes", ReplyForms::json, PeerRole::member,
           "libraries.revisions.countFileSizes"},
          &BramoRevisionAPI::countFileSizes, body("library_instance"), body("revision")),
    route({"notifyNewRevision", RouteVerb::post, "notify_new_revision", ReplyForms::json, PeerRole::member,
           "libraries.revisions.notifyNewRevision"},
          &BramoRevisionAPI::notifyNewRevision, body("library_instance"), body("new_revision"), authParam()));

// The file interface adds its own "/files/" below the root's "/files/".
inline constexpr std::string_view fileBasePath = "/files/files/";

// These need PeerRole::paired, which hasRole() does not grant to a BramoAPIAuthInfo; this
// interface authenticates into its own AuthInfo. The defaults repeat the constants of BramoFileAPI
// as text and must change with them: 18446744073709551615 is 2^64 - 1, the value of wholeFile, and
// 60000 is defaultMaxWaitMsecs.
inline const auto fileRoutes = std::make_tuple(
    route({"getFileInfo", RouteVerb::get, "file_info", ReplyForms::json, PeerRole::paired, "files.getFileInfo"},
          &BramoFileAPI::getFileInfo, query("path")),
    route({"listDirectory", RouteVerb::post, "list_directory", ReplyForms::json, PeerRole::paired,
           "files.listDirectory"},
          &BramoFileAPI::listDirectory, body("path")),
    route({"readFile", RouteVerb::post, "read_file", ReplyForms::json, PeerRole::paired, "files.readFile"},
          &BramoFileAPI::readFile, body("path"), body("offset", "0"), body("size_limit", "18446744073709551615")),
    route({"waitForChanges", RouteVerb::post, "wait_for_changes", ReplyForms::json, PeerRole::paired,
           "files.waitForChanges"},
          &BramoFileAPI::waitForChanges, body("max_wait_msecs", "60000")));

} // namespace quillo
