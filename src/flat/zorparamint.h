/* Internal entry points of the parameter store for its tests and fuzz
 * targets: forget everything (the string pool included), and read one
 * profile text into a built store. */
#ifndef ZORPARAMINT_H
#define ZORPARAMINT_H

void zorparamIResetAll(void);
int zorparamIReadProfileText(const char* path, int defaultPfl);

#endif
