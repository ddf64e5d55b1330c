/* Prints where a libmpg123 release keeps the handle state that decoder/decoder.cpp's table of
 * reviewed releases names, from the release's own frame.h: offsetof, as its build lays the handle
 * out. It is compiled only, never run, so that a 32-bit build's offsets come from any compiler
 * that builds for it: each offset lands in the assembly as a line "@OFFSET name value".
 * tools/mpg123_offsets.sh configures a source tree as Debian does and compiles this file with the
 * library's own flags. */
#include <stddef.h>

#include "mpg123lib_intern.h"

#define OFFSET(field)                                                                      \
  __asm__ volatile("\n@OFFSET " #field " %c0\n" ::"i"(offsetof(struct mpg123_handle_struct, \
                                                                 field)))

void offsets(void) {
  OFFSET(bo);
  OFFSET(hybrid_block);
  OFFSET(hybrid_blc);
  OFFSET(real_buffs);
  OFFSET(rawbuffs);
  OFFSET(ssave);
  OFFSET(hdr.framesize);
  OFFSET(hdr.freeformat_framesize);
  OFFSET(hdr.ssize);
  OFFSET(fsizeold);
  OFFSET(bitreservoir);
  OFFSET(bsspace);
  OFFSET(bsbuf);
  OFFSET(bsbufold);
  OFFSET(bsnum);
  OFFSET(oldhead);
  OFFSET(firsthead);
}
