/* Internal entry point of the parameter store for its fuzz target: read one
 * profile into the store as it stood after its first build (the records
 * and pool text of earlier rounds are dropped), then expand every record. */
#ifndef ZORPARAMINT_H
#define ZORPARAMINT_H

int zorparamIReadProfileRound(const char* path, int defaultPfl);
/* Test hooks: the number of retired record arrays the store keeps, and the
 * query counter set to a given value. */
int zorparamIRetiredArrays(void);
void zorparamISetQueryCount(long long count);

#endif
