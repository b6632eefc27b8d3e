/*
 * Non-volatile memory kept in a file (host port): an image of the memory in
 * RAM serves reads and verifies, writes go through to the file at once, so a
 * restarted device finds its stored data again. Bytes beyond the end of the
 * file read as 0xFF (an erased memory); the file grows only when such bytes
 * are written.
 */
#ifndef QEL_FILEMEM_H
#define QEL_FILEMEM_H

#include <stdio.h>

#include "nvmem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _FILEMEMDESC {
  NVMEMDESC Parent;       /* first: the stores see only this; NvMemType = MEM_TYPE_FILE */
  FILE *File;             /* open stream, NULL when the file could not be opened */
  uint8_t *Image;         /* NvMemSize bytes: the file's content, 0xFF beyond its end */
  nvptr_t FileLength;     /* current length of the file in bytes */
} FILEMEMDESC;

/* Opens (or creates) the file for reading and writing, for this memory
 * alone, and loads its image. The largest read and write are the memory size.
 * Only a regular file serves: a symbolic link in its place (never followed),
 * a FIFO or a folder counts as a file that can't be opened, and the start
 * never waits on it. When the file can't be opened or created, another
 * memory (of this or another program) has it open, or the image can't be
 * allocated, returns FALSE and leaves a memory whose every operation ends
 * with status NVMEM_WRITE_ERROR. */
bool_t FileMemInitialize(FILEMEMDESC *_fm, const char_t *_fileName, nvptr_t _memSize, nvptr_t _pageSize);
/* Frees the image, closes the file, clears flRunning. Safe after a failed
 * initialise and when called twice. */
void FileMemFinalize(FILEMEMDESC *_fm);

#ifdef __cplusplus
}
#endif

#endif
