/* Functions that libpg_query's packaged archive expects from a newer C library. */
#include <stdlib.h>
#include <string.h>

#ifdef VARNHOLD_NEED_STRLCPY
size_t strlcpy(char *dst, const char *src, size_t size)
{
    size_t length = strlen(src);
    if (size > 0) {
        size_t n = length < size - 1 ? length : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}
#endif

#ifdef VARNHOLD_NEED_ISOC23_STRTOUL
/* C23 only adds "0b" prefixes, which the parser's callers never pass. */
unsigned long __isoc23_strtoul(const char *nptr, char **endptr, int base)
{
    return strtoul(nptr, endptr, base);
}
#endif
