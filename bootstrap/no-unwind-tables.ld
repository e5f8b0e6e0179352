/* The bootstrap throws no exceptions and never unwinds: the unwind tables
   that the linked libraries (zlib, the compiler's helpers) bring along are
   dropped instead of taking a section of the image. */
SECTIONS { /DISCARD/ : { *(.eh_frame*) } }
INSERT BEFORE .eh_frame;
