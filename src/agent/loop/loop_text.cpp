#include "agent/loop/loop_text.h"

#include "agent/loop/runtime_records.h"
#include "workspace/path_helpers.h"
#include "base/encoding/utf8.h"

namespace brackwen::loop {}  // namespace brackwen::loop
