/* Copyright (c) the VERTO authors. MIT licence, see LICENSE.
 *
 * A small program on libvtx, in plain C:
 *   vtx_example info FILE.VTX            what the header says
 *   vtx_example apply FILE.VTX OLD OUT   rebuilds the new file into OUT
 *   vtx_example create OLD NEW OUT.VTX   makes the difference file, as `verto c OLD NEW`
 * It exits with 0 or the library's message number, as verto does.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <vtx/vtx.h>

/* The whole file in memory; NULL (and a message) when it cannot be read. */
static uint8_t* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    perror(path);
    return NULL;
  }
  size_t capacity = 65536, used = 0;
  uint8_t* bytes = malloc(capacity);
  size_t n;
  while (bytes != NULL && (n = fread(bytes + used, 1, capacity - used, f)) > 0) {
    used += n;
    if (used == capacity) {
      uint8_t* grown = realloc(bytes, capacity *= 2);
      if (grown == NULL) free(bytes);
      bytes = grown;
    }
  }
  fclose(f);
  *size = used;
  return bytes;
}

static int write_file(const char* path, const uint8_t* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == NULL || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) {
    perror(path);
    return 1;
  }
  return 0;
}

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

static int report(int number) {
  if (number != 0) fprintf(stderr, "vtx_example: %s (%d)\n", vtx_message(number), number);
  return number;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "info") == 0) {
    size_t vtx_size;
    uint8_t* vtx = read_file(argv[2], &vtx_size);
    if (vtx == NULL) return 1;
    vtx_info info;
    int number = vtx_inspect(vtx, vtx_size, &info);
    free(vtx);
    if (number != 0) return report(number);
    vtx_date_time when;
    vtx_split_stamp(info.stamp, &when);
    printf("new file: %s, %lu bytes, CRC-16 %04X, %04d-%02d-%02d %02d:%02d:%02d\n", info.new_name,
           (unsigned long)info.new_size, info.new_crc, when.year, when.month, when.day, when.hour,
           when.minute, when.second);
    printf("old file: %s, %lu bytes, CRC-16 %04X\n", info.old_name, (unsigned long)info.old_size,
           info.old_crc);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "apply") == 0) {
    size_t vtx_size, old_size, new_size;
    uint8_t* vtx = read_file(argv[2], &vtx_size);
    uint8_t* old_file = read_file(argv[3], &old_size);
    uint8_t* new_file = NULL;
    int number = 1;
    if (vtx != NULL && old_file != NULL) {
      number = report(vtx_apply(vtx, vtx_size, old_file, old_size, &new_file, &new_size));
      if (number == 0) number = write_file(argv[4], new_file, new_size);
    }
    vtx_free(new_file);
    free(vtx);
    free(old_file);
    return number;
  }
  if (argc == 5 && strcmp(argv[1], "create") == 0) {
    struct stat st;
    if (stat(argv[3], &st) != 0) {
      perror(argv[3]);
      return 1;
    }
    size_t old_size, new_size, vtx_size;
    uint8_t* old_file = read_file(argv[2], &old_size);
    uint8_t* new_file = read_file(argv[3], &new_size);
    uint8_t* vtx = NULL;
    int number = 1;
    if (old_file != NULL && new_file != NULL) {
      const uint8_t attributes = (st.st_mode & S_IWUSR) ? 0x20 : 0x21;
      number = report(vtx_create(old_file, old_size, new_file, new_size, base_name(argv[2]),
                                 base_name(argv[3]), vtx_stamp_from_time(st.st_mtime), attributes,
                                 &vtx, &vtx_size));
      if (number == 0) number = write_file(argv[4], vtx, vtx_size);
    }
    vtx_free(vtx);
    free(old_file);
    free(new_file);
    return number;
  }
  fprintf(stderr,
          "usage: vtx_example info FILE.VTX\n"
          "       vtx_example apply FILE.VTX OLD OUT\n"
          "       vtx_example create OLD NEW OUT.VTX\n");
  return 1;
}
