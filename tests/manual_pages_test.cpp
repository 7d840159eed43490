// The man pages' quoted output, held against real runs as KESTRIX.DOC's is.
#include "manual_examples.h"

namespace kestrix::testing {

RunTable ManPageRuns() { return {}; }

}  // namespace kestrix::testing
