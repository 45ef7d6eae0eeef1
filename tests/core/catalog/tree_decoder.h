// A second, independent reading of a catalog document through a JSON tree, by the same strict rules
// as parseCatalog. Kept only as an oracle: the unit tests and the fuzzer hold the event-driven
// decoder to it. Production code never uses it.
#pragma once

#include "core/catalog/model.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::catalog::oracle {

// The tree `j` as a catalog; the same errors as parseCatalog for a non-object document and for
// wrongly typed values. A tree keeps one entry per exact key spelling, so documents that repeat a
// key are outside what the two readers are compared on.
Result<Snapshot> decodeTree(const Json& j, int64_t missingVersion);

}  // namespace tamsel::catalog::oracle
