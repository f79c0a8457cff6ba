// System error texts without their inserts. A text asked for without
// arguments keeps its insert sequences literally ("Bad EXE format for %1.");
// drop_message_inserts removes each "%1" to "%99" (with a "!format!" after
// it) in place, and the space before it when what follows is a space, a
// punctuation mark or the end, so "for %1." reads "for." and "file %1 is"
// reads "file is"; at the start, the space after it goes ("%1 is not" reads
// "is not"). Other units, "%%" and line breaks included, stay. Pure:
// no system call.
#pragma once

void drop_message_inserts(char *text);
