#pragma once
// Whether a loaded catalog and its library's HEAD revision hold one state,
// and bringing a catalog that lags its HEAD up to it.
#include <cstddef>

namespace quillo {
class Library;
class LibraryRevStorage;
} // namespace quillo

namespace quillo::registry {

enum class CatalogHeadState {
    agreed,     // the catalog's shared graph is HEAD's, or there is no HEAD
    behindHead, // the catalog holds a parent of HEAD: HEAD was stored, the catalog not
    aheadOfHead // anything else: changes not stored as a revision yet
};

// How many generations of HEAD's parents a lagging catalog is looked for in.
inline constexpr std::size_t catalogLagGenerations = 4;

CatalogHeadState compareCatalogWithHead(Library& library, LibraryRevStorage& revisions);

// Applies HEAD's nodes that differ from the library's; files it brings are
// marked missing until they are found or fetched.
void bringCatalogUpToHead(Library& library, LibraryRevStorage& revisions);

} // namespace quillo::registry
