#include "loop/LoopRender.h"

namespace corvanta
{
} // namespace corvanta
