// The last check before the client deletes a tool's folder (an uninstall, an update's previous
// version, a kept version that is no longer kept): a record set by hand or by a search can name a folder inside another tool's, and that
// folder must outlive the record that is going away.
#pragma once

#include <filesystem>
#include <string_view>

namespace tamsel::store {
class Store;
}

namespace tamsel::app {

// True when a record other than `id`'s (its installed or kept version) names `folder`, a file or folder inside it, or a folder that
// holds it; also true when the records cannot be read (nothing is deleted on a guess).
bool namedByOtherRecord(store::Store& store, std::string_view id, const std::filesystem::path& folder);

}  // namespace tamsel::app
