/* Found only through the program's include directories. */
#ifndef STAMP_FLAVOUR_H
#define STAMP_FLAVOUR_H

#define FLAVOUR_NOTE "from include/"

#endif
