#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "context/memory.h"
#include "context/options.h"
#include "context/protocol.h"

namespace {

size_t optionSize(const QBX_optionInfo *o) {
  switch (o->type) {
    case QBX_OPTTYPE_INT: return sizeof(int32_t);
    case QBX_OPTTYPE_DOUBLE: return sizeof(double);
    default: return sizeof(char *);
  }
}

// The option fields are declared side by side in the context, one per entry of the option
// list. Their defaults are stored once into an image of that stretch of the record, and a reset
// copies the image back as one block: every solve, and every child context of the parallel runs
// (made, given its problem and prepared for each solve), resets its options, and one store per
// option through the table cost more than the rest of the child's option set-up. The image holds
// null for the string options (their strings are freed first) and the plain default of
// feastolabs, the one default that depends on the kind of context (set after the copy).
struct DefaultsImage {
  size_t begin = 0, end = 0;
  std::vector<unsigned char> bytes;
  std::vector<size_t> strings;                  // offsets of the string options
  const QBX_optionInfo *kindDefault = nullptr;  // feastolabs
  bool usable = false;  // false: the stretch holds other fields; reset option by option
};

const DefaultsImage &defaultsImage() {
  static const DefaultsImage image = [] {
    DefaultsImage d;
    d.begin = SIZE_MAX;
    for (int i = 0; i < numOptions(); ++i) {
      const QBX_optionInfo *o = optionAt(i);
      const size_t size = optionSize(o);
      if (o->offset < d.begin) d.begin = o->offset;
      if (o->offset + size > d.end) d.end = o->offset + size;
      if (o->type != QBX_OPTTYPE_INT && o->type != QBX_OPTTYPE_DOUBLE) d.strings.push_back(o->offset);
    }
    d.kindDefault = optionById(1023);
    // Only option fields (and the padding between them) may lie in the stretch: the field
    // declared before the list and the hidden setting 999 after it keep their values.
    const size_t before = offsetof(QBX_context, restartStartPoint) + sizeof(int32_t);
    const size_t after = offsetof(QBX_context, msStopAfterTwoSolves);
    unsigned char *record = static_cast<unsigned char *>(calloc(1, sizeof(QBX_context)));
    if (record == nullptr || d.begin < before || d.begin >= d.end || d.end > after) {
      free(record);
      return d;
    }
    QBX_context *ctx = reinterpret_cast<QBX_context *>(record);
    for (int i = 0; i < numOptions(); ++i) {
      const QBX_optionInfo *o = optionAt(i);
      if (o->type == QBX_OPTTYPE_INT) *optionIntSlot(ctx, o) = o->intDefault;
      if (o->type == QBX_OPTTYPE_DOUBLE) *optionDblSlot(ctx, o) = o->dblDefault;
    }
    d.bytes.assign(record + d.begin, record + d.end);
    free(record);
    d.usable = true;
    return d;
  }();
  return image;
}

void resetOptionByOption(QBX_context *ctx) {
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    switch (o->type) {
      case QBX_OPTTYPE_INT: *optionIntSlot(ctx, o) = o->intDefault; break;
      case QBX_OPTTYPE_DOUBLE: *optionDblSlot(ctx, o) = optionDblDefault(ctx, o); break;
      default: freeString(optionStrSlot(ctx, o)); break;
    }
  }
}

}  // namespace

void resetParamsToDefaults(QBX_context *ctx) {
  const DefaultsImage &d = defaultsImage();
  if (!d.usable) {
    resetOptionByOption(ctx);
    return;
  }
  unsigned char *base = reinterpret_cast<unsigned char *>(ctx);
  for (size_t offset : d.strings) freeString(reinterpret_cast<char **>(base + offset));
  memcpy(base + d.begin, d.bytes.data(), d.bytes.size());
  if (d.kindDefault != nullptr) *optionDblSlot(ctx, d.kindDefault) = optionDblDefault(ctx, d.kindDefault);
}

int QBX_reset_params_to_defaults(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_reset_params_to_defaults") != 0) return QB_RC_INVALID_CONTEXT;
  return lockedCall(ctx, "QBX_reset_params_to_defaults", [&] {
    resetParamsToDefaults(ctx);
    return 0;
  });
}

int QB_reset_params_to_defaults(QBX_context *ctx) { return QBX_reset_params_to_defaults(ctx); }
