#include "agent/runtime/loop_text.h"

#include "agent/runtime/runtime_records.h"
#include "agent/tools/path_helpers.h"
#include "base/encoding/utf8.h"

namespace brackwen::runtime {}  // namespace brackwen::runtime
