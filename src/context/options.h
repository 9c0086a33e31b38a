// Option defaults and access. The option fields of the context come from option_list.h.
#pragma once

#include "context/context.h"

// Stores every option's default into ctx (caller holds the lock). Frees set string options.
void resetParamsToDefaults(QBX_context *ctx);
