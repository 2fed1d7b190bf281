/* What the program knows about the build that made it. */
#ifndef STAMP_IDENTITY_H
#define STAMP_IDENTITY_H

void print_identity(void);

#endif
