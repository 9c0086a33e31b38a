// Protected calls. Each public entry point pushes a frame on its context's chain, as a
// protected call does in an interpreter: a fatal condition deep inside (memory exhausted, a
// failed linear solver) longjmps to the innermost frame, which pops itself and returns the
// code. Frames never outlive their function, so a jump never lands in a dead frame.
//
// Rules for code that can jump: no object with a destructor on any frame between the
// allocator and the protected call, and no jump out of an OpenMP region.
#pragma once

#include <setjmp.h>
#include <stdint.h>

struct QBX_context;

struct QBX_jumpFrame {
  jmp_buf buf;
  QBX_jumpFrame *prev;
};

// Jumps to the innermost protected call of ctx with code (negative). Never returns.
[[noreturn]] void jumpBack(QBX_context *ctx, int code);
