/* A host built against an installed libxquembra. */
#include <stdio.h>
#include <string.h>

#include <xquembra.h>

/* Creates a context, adds two variables, reads the release string and frees the context, with a
   separate exit code for each failed step. */
int main(void) {
  QBX_context *kc = NULL;
  char release[32];
  int idx[2];
  if (QB_new(&kc) != 0) return 1;
  if (QB_add_vars(kc, 2, idx) != 0 || idx[1] != 1) return 2;
  if (QB_get_release((int)sizeof release, release) != 0 || strncmp(release, "Quembra ", 8) != 0) return 3;
  if (QB_free(&kc) != 0 || kc != NULL) return 4;
  printf("consumer ok: %s\n", release);
  return 0;
}
