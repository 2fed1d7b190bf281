#ifndef FIRMWARE_IDENTITY_H
#define FIRMWARE_IDENTITY_H

/* Writes the build's GUID as 16 hex digits, a line end and a NUL. */
void firmware_guid(char out[18]);

#endif
