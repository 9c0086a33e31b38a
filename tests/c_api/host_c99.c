/* A plain C99 host: the public header must compile with -pedantic and the library must link. */
#include <stdio.h>
#include <string.h>

#include "xquembra.h"

static int lines = 0;
static int countLines(const char *str, void *userParams) {
  (void)str;
  (void)userParams;
  lines++;
  return 0;
}

int main(void) {
  QBX_context *ctx = QBX_new_puts(countLines, NULL);
  if (ctx == NULL) return 1;
  if (QBX_reset_params_to_defaults(ctx) != 0) return 2;
  if (QBX_free(&ctx) != 0 || ctx != NULL) return 3;
  if (QBX_free(&ctx) != QB_RC_INVALID_CONTEXT) return 4;
  printf("C99 host ok\n");
  return 0;
}
