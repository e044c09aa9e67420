/* A C program built against an installed ZORMUV prefix: the compression
 * library's interface is C, so its header (and the shared types it
 * includes) must compile as C. Packs and unpacks a buffer with LZH and
 * prints what it checked; exit 0 only when the round trip matched. */
#include <stdio.h>
#include <string.h>

#include "cslib.h"

enum { LEN = 100000 };

static unsigned char data[LEN];
static unsigned char packed[LEN + 4096];
static unsigned char back[LEN];

int main(void)
{
    static const char text[] = "zormuv consumer ";
    for (int i = 0; i < LEN; ++i)
        data[i] = (unsigned char)(text[i % 16] + (i / 997) % 3);
    /* The shared UTF-16 unit type is usable from C. */
    ZOR_UTF16 unit = u'z';
    CsHandle h;
    if (CsGetHandle(&h) != 0)
        return 1;
    int rd = 0, wr = 0;
    int rc = CsRCompress(h, LEN, data, LEN, packed, (int)sizeof packed, CS_O_NEW_STREAM | CS_O_LZH | CS_O_LEVEL(2),
                         &rd, &wr);
    CsFreeHandle(h);
    if (rc != CS_END_OF_STREAM || rd != LEN) {
        printf("compress: %s\n", CsReturnCodeName(rc));
        puts("c consumer: FAILED");
        return 1;
    }
    const int packedLen = wr;
    if (CsGetHandle(&h) != 0)
        return 1;
    int in = 0, out = 0, opt = CS_O_NEW_STREAM;
    for (int i = 0; i < 1000 && rc >= 0; ++i) {
        rc = CsRDecompress(h, packed + in, packedLen - in, back + out, LEN - out, opt, &rd, &wr);
        opt = 0;
        in += rd;
        out += wr;
        if (rc == CS_END_OF_STREAM)
            break;
    }
    CsFreeHandle(h);
    int ok = rc == CS_END_OF_STREAM && out == LEN && memcmp(back, data, LEN) == 0 && unit == 0x7A;
    printf("c lzh: %d bytes packed into %d, unpacked %d\n", LEN, packedLen, out);
    puts(ok ? "c consumer: ok" : "c consumer: FAILED");
    return ok ? 0 : 1;
}
