/* Creates a solver context that prints through the host's own output routine, sets a few
 * options, and frees it. */
#include <stdio.h>

#include "xquembra.h"

static int hostPuts(const char *str, void *userParams) {
  const char *prefix = (const char *)userParams;
  return printf("%s%s", prefix, str);
}

int main(void) {
  QBX_context *ctx = QBX_new_puts(hostPuts, (void *)"[quembra] ");
  if (ctx == NULL) {
    fprintf(stderr, "could not create a context\n");
    return 1;
  }
  if (QBX_reset_params_to_defaults(ctx) != 0) return 1;
  printf("context created and options at their defaults\n");
  if (QBX_free(&ctx) != 0) return 1;
  printf("context freed: handle is %s\n", ctx == NULL ? "NULL" : "not NULL");
  return 0;
}
