/* Copyright (c) the VERTO authors. MIT licence, see LICENSE.
 *
 * libvtx: reads, applies and makes .VTX difference files in memory, with
 * the same code and to the same bytes as the verto program.
 *
 * Every function that can fail returns 0 or the program's message number,
 * the exit code `verto x` or `verto c` would end with for the same input:
 *   31  create: a new file of 2 GiB or more
 *   38  memory ran out                41  not a difference file
 *   42  a newer method version        44  the old file's size is wrong
 *   45  the old file's CRC-16 is wrong
 *   46  the token stream is damaged (or a piece callback refused a piece)
 *   47  create: the token stream could not be made
 *   48  the rebuilt file's size or CRC-16 is not the stored one
 *   49, 50, 51  an archive of another program
 *   52, 53  a layout or tag of an older VERTO
 * or VTX_BAD_ARGUMENT for a null pointer where an output belongs, or a null
 * input buffer with a length other than 0 (a null pointer with a length of
 * 0 is an empty buffer). vtx_message gives the text of a number. On an
 * error the outputs are empty: a null pointer and a size of 0, a zeroed
 * vtx_info (where the pointers to them are not null).
 *
 * The functions keep no state between calls and share none: any number of
 * threads may call them at once, on any buffers. They write nothing to the
 * console or to files, and never abort. Input buffers are only read; a
 * difference file may be anything, damaged or hostile, and is read only
 * within vtx_size bytes.
 */

#ifndef VTX_VTX_H_
#define VTX_VTX_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VTX_VERSION_MAJOR 1
#define VTX_VERSION_MINOR 0
#define VTX_VERSION_PATCH 0
#define VTX_VERSION_STRING "1.0.0"

/* Returned for a null pointer where an output belongs or for a null input
 * buffer with a length; no message number of the program is negative. */
#define VTX_BAD_ARGUMENT (-1)

/* What a difference file's header says. */
typedef struct vtx_info {
  char new_name[13],
      old_name[13];            /* stored names as reduced on reading, NUL-terminated; "" for none */
  uint32_t new_size, old_size; /* as stored */
  uint16_t new_crc, old_crc;
  uint32_t stamp; /* DOS packed date and time */
  uint8_t attributes;
  int large_layout;       /* 1 for the 18/14 token layout */
  int older_header;       /* 1 for the older header layout */
  uint32_t lead_block;    /* bytes before the header (a lead block), 0 for none */
  uint32_t stream_offset; /* where the token stream starts, from the start of the file */
  uint32_t stream_size;   /* the stream's length as stored */
} vtx_info;

/* A DOS stamp taken apart. */
typedef struct vtx_date_time {
  int year, month, day;     /* 1980..2107, 1..12 (0 and 13..15 as stored), 1..31 */
  int hour, minute, second; /* as stored: 0..31, 0..63, 0..62 in steps of 2 */
} vtx_date_time;

/* Reads the header of the difference file in vtx[0..vtx_size) into *info,
 * as `verto x` reads it before it looks at the old file: 0, or 41, 42 or
 * 49 to 53. */
int vtx_inspect(const uint8_t* vtx, size_t vtx_size, vtx_info* info);

/* Rebuilds the new file from the difference file and the old file, with
 * every check of `verto x`. On success *new_file holds *new_size bytes (a
 * null pointer may stand for an empty file), to be freed with vtx_free.
 * No more than the stored new size is ever held: a stream that stands for
 * more stops there, with 48. */
int vtx_apply(const uint8_t* vtx, size_t vtx_size, const uint8_t* old_file, size_t old_size,
              uint8_t** new_file, size_t* new_size); /* *new_file freed with vtx_free */

/* Receives the rebuilt file in pieces, in order; returns 0 to go on, any
 * other value to stop the apply with 46. */
typedef int (*vtx_piece_fn)(void* context, const uint8_t* piece, size_t size);

/* The most bytes one piece of vtx_apply_pieces holds. */
#define VTX_MAX_PIECE 32768u

/* vtx_apply that hands the new file to piece as it is rebuilt (pieces of
 * at most VTX_MAX_PIECE bytes), instead of holding it whole. The CRC-16 of the
 * result is known only at the end: on a non-zero return the pieces already
 * given are no new file and must be dropped. The pieces come to the stored
 * new size at most. */
int vtx_apply_pieces(const uint8_t* vtx, size_t vtx_size, const uint8_t* old_file, size_t old_size,
                     vtx_piece_fn piece, void* context);

/* Makes the difference file that `verto c` writes for an old and a new file
 * with these contents, the new file having the stamp and the DOS attribute
 * byte given (`verto c` stores 0x20 for an ordinary file, 0x21 for a
 * read-only one; vtx_stamp_from_time gives the stamp). The names are stored
 * as `verto c` stores the names of files in the current directory:
 * upper-cased, name and extension only. A null name counts as "". On
 * success *vtx holds *vtx_size bytes, to be freed with vtx_free. 0, 38, or
 * 31 or 44 for a file of 2 GiB or more, which `verto c` cannot measure
 * either. */
int vtx_create(const uint8_t* old_file, size_t old_size, const uint8_t* new_file, size_t new_size,
               const char* old_name, const char* new_name, uint32_t stamp, uint8_t attributes,
               uint8_t** vtx, size_t* vtx_size); /* *vtx freed with vtx_free */

/* Frees what vtx_apply and vtx_create gave; a null pointer is ignored. */
void vtx_free(void* p);

/* The text of a number the functions return, as the program shows it
 * after a name ("Bad size of old file" for 44); "" for 0 and for every
 * number they never return. The text lives as long as the program. */
const char* vtx_message(int number);

/* The stamp `verto c` stores for a file modified at when: local time, as
 * the host's localtime_r gives it; before 1980 the earliest stamp
 * (1980-01-01 00:00:00), after 2107 the latest (2107-12-31 23:59:58), 0
 * for a time the host cannot take apart. */
uint32_t vtx_stamp_from_time(time_t when);

/* Takes a DOS stamp (time in the low word, date in the high word) apart;
 * a null date_time is ignored. */
void vtx_split_stamp(uint32_t stamp, vtx_date_time* date_time);

/* The library's version, "1.0.0". */
const char* vtx_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VTX_VTX_H_ */
