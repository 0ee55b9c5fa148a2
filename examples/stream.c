/* Compresses a file through the streaming C interface in small chunks,
 * restores it the same way, and compares.
 *   vek_stream_example FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vek/vek.h>

/* Returns a heap buffer the caller must free. Room is made before the first read, so an empty file
   gives a non-null buffer with *size 0, which main can tell from the NULL of a failed open. */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t cap = 0;
  *size = 0;
  if (f == NULL) return NULL;
  for (;;) {
    if (*size == cap) {
      /* Capacity runs 0, 4096, 12288, 28672; the added 4096 gets it off zero, where doubling alone
         would stay. */
      unsigned char* grown = realloc(data, cap = cap * 2 + 4096);
      if (grown == NULL) break;
      data = grown;
    }
    size_t n = fread(data + *size, 1, cap - *size, f);
    if (n == 0) break;
    *size += n;
  }
  fclose(f);
  return data;
}

/* Appends what one call made to a growing buffer. */
static int append(unsigned char** buf, size_t* size, size_t* cap, const unsigned char* data, size_t n) {
  if (*size + n > *cap) {
    unsigned char* grown = realloc(*buf, *cap = (*size + n) * 2);
    /* A failed realloc leaves the old block valid and *buf still pointing at it, so main can free
       it. */
    if (grown == NULL) return 0;
    *buf = grown;
  }
  memcpy(*buf + *size, data, n);
  *size += n;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vek_stream_example FILE\n");
    return 2;
  }
  size_t size = 0;
  unsigned char* data = read_file(argv[1], &size);
  if (data == NULL) {
    fprintf(stderr, "vek_stream_example: cannot read %s\n", argv[1]);
    return 1;
  }
  unsigned char chunk[1000];
  unsigned char *packed = NULL, *restored = NULL;
  size_t packed_size = 0, packed_cap = 0, restored_size = 0, restored_cap = 0;

  vek_encoder* e = NULL;
  vek_status s = vek_encoder_create(&e);
  size_t fed = 0;
  while (s == VEK_OK) {
    /* 777 input bytes per call, at most 1000 output bytes */
    size_t n = size - fed < 777 ? size - fed : 777;
    vek_in_buffer in = {data + fed, n, 0};
    vek_out_buffer out = {chunk, sizeof chunk, 0};
    /* FINISH goes with the slice that reaches the end of the data: if 2000 bytes are taken as 777,
       777 and 446, with the third. An empty file gets it on the first call. */
    s = vek_compress_stream(e, &out, &in, fed + n == size ? VEK_FINISH : VEK_RUN);
    /* Only in.pos bytes count as used; the next pass offers the rest again. Once all are used, n
       is 0 and the loop goes on draining output until the status changes. */
    fed += in.pos;
    if (!append(&packed, &packed_size, &packed_cap, chunk, out.pos)) s = VEK_OUT_OF_MEMORY;
  }
  vek_encoder_destroy(e);

  vek_decoder* d = NULL;
  /* Success turns VEK_STREAM_END back into VEK_OK, which starts the decoding loop; an earlier
     error stays in s and skips it. */
  if (s == VEK_STREAM_END) s = vek_decoder_create(&d);
  fed = 0;
  while (s == VEK_OK) {
    size_t n = packed_size - fed < 333 ? packed_size - fed : 333;
    vek_in_buffer in = {packed + fed, n, 0};
    vek_out_buffer out = {chunk, sizeof chunk, 0};
    s = vek_decompress_stream(d, &out, &in, fed + n == packed_size ? VEK_FINISH : VEK_RUN);
    fed += in.pos;
    if (!append(&restored, &restored_size, &restored_cap, chunk, out.pos)) s = VEK_OUT_OF_MEMORY;
  }
  vek_decoder_destroy(d);

  /* With no output restored is still NULL, so size 0 is settled before memcmp. */
  int same = s == VEK_STREAM_END && restored_size == size && (size == 0 || memcmp(restored, data, size) == 0);
  if (s != VEK_STREAM_END)
    fprintf(stderr, "vek_stream_example: %s\n", vek_status_message(s));
  else
    printf("libvek %s: %zu -> %zu bytes, restored %s\n", vek_version_string(), size, packed_size,
           same ? "identical" : "DIFFERENT");
  free(data);
  free(packed);
  free(restored);
  return same ? 0 : 1;
}
