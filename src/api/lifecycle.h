// The lifecycle of a context that crosses rooms: creation of child contexts in model mode and
// the release of a context with every room's records (QBX_free, declared in xquembra.h).
#pragma once

#include "context/context.h"

// A child in model mode (kind: QBX_subsolveKind), with the output routine registered when one
// is given; null when it cannot be made (a partly made child is released first).
QBX_context *newModelSubContext(QB_puts *putsFn, void *userParams, int kind);
