/* The image is built without exceptions, and its own start-up registers no
   unwind tables, so the ones that zlib and the compiler's helpers bring with
   them are never read: they are left out of the image. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .text;
