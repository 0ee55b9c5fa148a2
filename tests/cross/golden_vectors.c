/* Checks the library against golden vectors through its C interface alone,
 * for builds whose own test suite cannot run (the Windows DLL under wine):
 *   golden_vectors INPUT PACKED [INPUT PACKED ...]
 * Each INPUT must compress to PACKED's exact bytes, with one thread and with
 * four, and PACKED must restore to INPUT. Prints one line per pair; exit
 * status 0 only when every pair passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vek/vek.h"

static unsigned char* read_all(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t used = 0, room = 0, got;
  int bad = f == NULL;
  while (!bad) {
    if (used == room) {
      unsigned char* more = realloc(data, room = 2 * room + 65536);
      if (more == NULL) {
        bad = 1;
        break;
      }
      data = more;
    }
    got = fread(data + used, 1, room - used, f);
    used += got;
    if (got == 0) {
      bad = ferror(f);
      break;
    }
  }
  if (f != NULL) fclose(f);
  if (bad || data == NULL) {
    free(data);
    return NULL;
  }
  *size = used;
  return data;
}

/* NULL when the pair passed, else what went wrong. */
static const char* check(const unsigned char* input, size_t n, const unsigned char* packed, size_t m) {
  static char why[128];
  const size_t cap = vek_compress_bound(n);
  unsigned char* out = malloc(cap > n + 1 ? cap : n + 1);
  size_t written = 0;
  int threads;
  const char* fault = NULL;
  if (out == NULL) return "out of memory";
  for (threads = 1; threads <= 4 && fault == NULL; threads += 3) {
    vek_status s = vek_compress(out, cap, &written, input, n, threads, VEK_LEVEL_DEFAULT);
    if (s != VEK_OK) {
      snprintf(why, sizeof why, "compressing with %d threads: %s", threads, vek_status_message(s));
      fault = why;
    } else if (written != m || memcmp(out, packed, m) != 0) {
      snprintf(why, sizeof why, "compressed bytes differ with %d threads", threads);
      fault = why;
    }
  }
  if (fault == NULL) {
    /* One byte of room more than needed: a restore that runs long shows. */
    vek_status s = vek_decompress(out, n + 1, &written, packed, m);
    if (s != VEK_OK) {
      snprintf(why, sizeof why, "restoring: %s", vek_status_message(s));
      fault = why;
    } else if (written != n || memcmp(out, input, n) != 0) {
      fault = "restored bytes differ";
    }
  }
  free(out);
  return fault;
}

int main(int argc, char** argv) {
  int k, failed = 0;
  if (argc < 3 || argc % 2 == 0) {
    fprintf(stderr, "usage: golden_vectors INPUT PACKED [INPUT PACKED ...]\n");
    return 2;
  }
  for (k = 1; k + 1 < argc; k += 2) {
    size_t n = 0, m = 0;
    unsigned char* input = read_all(argv[k], &n);
    unsigned char* packed = read_all(argv[k + 1], &m);
    const char* fault =
        input == NULL || packed == NULL ? "cannot read the files" : check(input, n, packed, m);
    printf("%s: %s\n", argv[k], fault == NULL ? "ok" : fault);
    failed += fault != NULL;
    free(input);
    free(packed);
  }
  printf("%d of %d vectors passed\n", (argc - 1) / 2 - failed, (argc - 1) / 2);
  return failed == 0 ? 0 : 1;
}
