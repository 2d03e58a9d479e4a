#include "common/texts.h"

namespace torvane::text {

}  // namespace torvane::text
